// The check a host program runs through the exported functions of the
// executable and of the check library. Everything but CheckVersion has C
// types only, so that a host in C (or any language that calls C) includes
// this header too.
#pragma once
#include <stddef.h>

#if defined(_WIN32)
#define UPDATER_EXPORT __declspec(dllexport)
#else
#define UPDATER_EXPORT __attribute__((visibility("default")))
#endif

// The room the longest version digest takes with its 0: 32 hexadecimal
// digits (an MD5).
#define UPDATER_VERSION_DIGEST_SIZE 33

#ifdef __cplusplus
#include <string>

// Runs a check with the option text (a program name first, then at least
// -language, -edition, -endowment and -check): true when the installation is
// up to date, the version digest then in `versionDigest`. Blocks the caller.
// REQUIRES: any thread; calls from several threads run one after the other,
// each with its own answer.
extern "C" UPDATER_EXPORT bool CheckVersion(std::string& versionDigest, const char* optionText);

extern "C" {
#endif

// CheckVersion in C types: the same check of the option text, and 1 when
// CheckVersion returns true, else 0. The version digest (empty unless up to
// date) is written to `digest` with a 0 after it, cut to digestSize - 1
// characters when it is longer; nothing is written when digestSize is 0
// (digest may then be null). *digestNeeded, when digestNeeded is not null,
// gets the size the whole digest takes with its 0, which is never more than
// UPDATER_VERSION_DIGEST_SIZE: a buffer of that size always takes it whole.
// REQUIRES: as CheckVersion.
UPDATER_EXPORT int CheckVersionText(char* digest, size_t digestSize, const char* optionText,
                                    size_t* digestNeeded);

// Makes a running check give up; any thread, also when no check runs.
UPDATER_EXPORT void CancelCheckVersion(void);

#ifdef __cplusplus
}
#endif
