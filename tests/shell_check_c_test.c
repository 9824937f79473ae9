/* A host program in C: loads the check library and calls CheckVersionText.
   Its working directory (CTest's) is a game directory that is up to date: a
   local version file (tests/fixtures/check_host: release 0 with no packets,
   bound for edition C and endowment W, its updater line the SHA-256 of the
   updater.exe written here). The digest comes whole, cut to a small buffer,
   or not at all, always with the size it needs; refused options give 0 and
   the empty text. updater.log ends as CheckVersion's run ends it. Exit code
   0 when everything holds. */
#include <stdio.h>
#include <string.h>

#include "shell/check.h"
#include "support/c_host.h"

typedef int (*CheckVersionTextFunction)(char*, size_t, const char*, size_t*);

static const char kUpToDate[] = "updater.exe -language en -edition C -endowment W -check -local version.txt";
static const char kNoProgramName[] = "-language en -edition C -endowment W -check -local version.txt";
static const char kDigest[] = UPDATER_EXPECTED_DIGEST; /* the MD5 of the version file */

static int failures = 0;

static void expect(int holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "FAILED: %s\n", what);
  ++failures;
}

static int writeText(const char* name, const char* text) {
  FILE* file = fopen(name, "wb");
  if (file == NULL) return 0;
  const size_t length = strlen(text);
  const int written = fwrite(text, 1, length, file) == length;
  return fclose(file) == 0 && written;
}

/* updater.log, cut to 16 KiB; empty when there is none. */
static const char* readLog(void) {
  static char text[16384];
  size_t length = 0;
  FILE* file = fopen("updater.log", "rb");
  if (file != NULL) {
    length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
  }
  text[length] = '\0';
  return text;
}

static int endsWith(const char* text, const char* tail) {
  const size_t length = strlen(text);
  const size_t tailLength = strlen(tail);
  return length >= tailLength && strcmp(text + length - tailLength, tail) == 0;
}

int main(void) {
  void* library = c_host_open_library(UPDATER_CHECK_LIBRARY);
  if (library == NULL) return 1;
  const CheckVersionTextFunction check = (CheckVersionTextFunction)c_host_symbol(library, "CheckVersionText");
  if (check == NULL) {
    fprintf(stderr, "%s has no CheckVersionText\n", UPDATER_CHECK_LIBRARY);
    return 1;
  }
  if (!writeText("updater.exe", "updater build 1")) {
    fprintf(stderr, "cannot write updater.exe\n");
    return 1;
  }
  expect(strlen(kDigest) + 1 == UPDATER_VERSION_DIGEST_SIZE, "a digest fills UPDATER_VERSION_DIGEST_SIZE");

  /* Bytes past the size the check is given stay as they were. */
  char digest[UPDATER_VERSION_DIGEST_SIZE + 8];
  size_t needed = 0;
  memset(digest, 'x', sizeof digest);
  expect(check(digest, UPDATER_VERSION_DIGEST_SIZE, kUpToDate, &needed) == 1, "whole: up to date");
  expect(strcmp(digest, kDigest) == 0, "whole: the version digest");
  expect(digest[UPDATER_VERSION_DIGEST_SIZE] == 'x', "whole: nothing written past the digest's 0");
  expect(needed == UPDATER_VERSION_DIGEST_SIZE, "whole: the size it needs");
  const char* log = readLog();
  expect(strstr(log, "up to date\n\r\n") != NULL && endsWith(log, "check 0\r\n"), "whole: updater.log");

  memset(digest, 'x', sizeof digest);
  needed = 0;
  expect(check(digest, 9, kUpToDate, &needed) == 1, "cut: up to date");
  expect(strncmp(digest, kDigest, 8) == 0 && digest[8] == '\0', "cut: the first 8 characters and a 0");
  expect(digest[9] == 'x', "cut: nothing written past the buffer");
  expect(needed == UPDATER_VERSION_DIGEST_SIZE, "cut: the size the whole digest needs");

  needed = 0;
  expect(check(NULL, 0, kUpToDate, &needed) == 1, "no buffer: up to date");
  expect(needed == UPDATER_VERSION_DIGEST_SIZE, "no buffer: the size it needs");

  memset(digest, 'x', sizeof digest);
  needed = 0;
  expect(check(digest, sizeof digest, kNoProgramName, &needed) == 0, "refused: not up to date");
  expect(digest[0] == '\0' && digest[1] == 'x', "refused: the empty text");
  expect(needed == 1, "refused: the size of the empty text");
  expect(endsWith(readLog(), "check 4\r\n"), "refused: updater.log says the start-up failed");
  expect(check(digest, sizeof digest, kUpToDate, NULL) == 1, "no size asked for: up to date");

  if (failures == 0) printf("CheckVersionText: every check holds\n");
  return failures == 0 ? 0 : 1;
}
