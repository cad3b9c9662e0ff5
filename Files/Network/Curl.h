// libcurl, loaded at the first use, not linked: with its TLS, Kerberos,
// LDAP and SSH libraries it is some two dozen shared objects that every
// start would map and relocate, for games that mostly never talk HTTP.
#pragma once
#include <curl/curl.h>
#include <string>

// The libcurl entry points, found once in the library loaded at the first
// request; `ready` false (and `error` why) when it could not be loaded.
struct CurlCalls {
    bool ready = false;
    std::string error;
    CURLcode (*globalInit)(long flags) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    CURLU* (*urlNew)() = nullptr;
    CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
    CURLUcode (*urlGet)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
    void (*urlCleanup)(CURLU*) = nullptr;
    const char* (*urlStrerror)(CURLUcode) = nullptr;
    void (*free)(void*) = nullptr;
    CURLcode (*easySend)(CURL*, const void*, size_t, size_t*) = nullptr;
    CURLcode (*easyRecv)(CURL*, void*, size_t, size_t*) = nullptr;
    // The trust store with VANTOR_CA_FILE's certificates added; empty when
    // that variable is not set (libcurl's own store then).
    std::string caBundle;
};

// The entry points, loaded (and libcurl started) on the first call; any
// thread.
const CurlCalls& Curl_Calls();
// Points the handle at the trust store (with VANTOR_CA_FILE's certificates
// when given) and turns verification on.
void Curl_SetTrust(CURL* easy);
