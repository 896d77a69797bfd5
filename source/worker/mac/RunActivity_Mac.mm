#include "worker/RunActivity.h"

#import <Foundation/Foundation.h>

struct RunActivity::Token
{
    id<NSObject> activity = nil;
};

// User-initiated work: App Nap leaves it alone, though the system may still
// sleep when the user lets it.
RunActivity::RunActivity (const char* reason)
    : token (std::make_unique<Token>())
{
    token->activity = [[NSProcessInfo processInfo] beginActivityWithOptions: NSActivityUserInitiated
                                                                     reason: [NSString stringWithUTF8String: reason]];
   #if ! __has_feature (objc_arc)
    [token->activity retain];
   #endif
}

RunActivity::~RunActivity()
{
    [[NSProcessInfo processInfo] endActivity: token->activity];
   #if ! __has_feature (objc_arc)
    [token->activity release];
   #endif
}
