#pragma once
// Tests capture the engine's messages with the engine's own recorder.
#include "mathcomp/messages.h"

using MessageCapture = mathcomp::MessageRecorder;
