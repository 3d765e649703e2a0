// The precompiled header of every test executable: the test framework, the
// shared test support and the standard headers most tests include. Built
// once (in qv_testing) and reused, since parsing these dominates the cost of
// a small test file.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/testing.h"
