// The check a host program runs through the executable's exported functions.
#pragma once
#include <string>

#if defined(_WIN32)
#define UPDATER_EXPORT __declspec(dllexport)
#else
#define UPDATER_EXPORT __attribute__((visibility("default")))
#endif

// Runs a check with the option text (a program name first, then at least
// -language, -edition, -endowment and -check): true when the installation is
// up to date, the version digest then in `versionDigest`. Blocks the caller.
// REQUIRES: any thread; calls from several threads run one after the other,
// each with its own answer.
extern "C" UPDATER_EXPORT bool CheckVersion(std::string& versionDigest, const char* optionText);

// Makes a running check give up; any thread, also when no check runs.
extern "C" UPDATER_EXPORT void CancelCheckVersion();
