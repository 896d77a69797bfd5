#include "app/DisplayCheck.h"

StepResult checkDisplay()
{
    return StepResult::done();
}
