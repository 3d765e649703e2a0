// Test access to the addresses the web links build (test support,
// uictlurl_testsupport.cpp: the tests link it, the program does not).
#pragma once

// Every UrlBuild answers address (cut to the caller's buffer) until it is
// set again; null gives the URL table's own addresses back.
void UiCtlUrlTestSetAddress(const char* address);
