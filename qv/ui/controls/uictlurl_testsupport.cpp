// Addresses of the test's choosing for the web links (uictlurltest.h). The
// links that take this library wrap UrlBuild(unsigned, const char*, size_t,
// char*) (the link option comes with the library, under the mangled name),
// so an address the URL table never holds (an empty one, another scheme's
// spelling) reaches the controls.
#include <cstddef>
#include <cstdio>
#include <string>

#include "qv/ui/controls/uictlurltest.h"

extern "C" void __real__Z8UrlBuildjPKcmPc(unsigned urlId, const char* pageName, size_t chars, char* buffer);
extern "C" void __wrap__Z8UrlBuildjPKcmPc(unsigned urlId, const char* pageName, size_t chars, char* buffer);

namespace {

bool s_urlTestSet;
std::string s_urlTestAddress;

}  // namespace

void __wrap__Z8UrlBuildjPKcmPc(unsigned urlId, const char* pageName, size_t chars, char* buffer) {
    if (!s_urlTestSet) {
        __real__Z8UrlBuildjPKcmPc(urlId, pageName, chars, buffer);
        return;
    }
    if (chars)
        std::snprintf(buffer, chars, "%s", s_urlTestAddress.c_str());
}

void UiCtlUrlTestSetAddress(const char* address) {
    s_urlTestSet = address != nullptr;
    s_urlTestAddress = address ? address : "";
}
