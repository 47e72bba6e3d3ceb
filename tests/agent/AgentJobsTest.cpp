#include "AgentHarness.h"
