#include "engine/event/event.h"
#include "testing/testing.h"
