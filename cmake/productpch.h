// The product's precompiled header (qv_product_pch): the standard headers
// that most of the product's files include, parsed once a library instead of
// once a unity batch. Standard headers only: it is put in front of every
// file of every layer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
