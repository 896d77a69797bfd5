/*
 * Implements RunActivity with a constructor that ignores its argument and does nothing.
 */
#include "worker/RunActivity.h"

struct RunActivity::Token {};

RunActivity::RunActivity (const char*) {}
RunActivity::~RunActivity() = default;
