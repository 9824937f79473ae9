// SHA-256 digests of many files at once, on all processor cores: the digest
// of one file is the same as sha256OfFile's, only the files are shared out
// among worker threads and read in large pieces.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "crypto/digest.h"

namespace crypto {

// How far a file was read.
enum class FileRead {
  NotOpened,  // the file cannot be opened
  Failed,     // a read failed midway; the digest stays zero
  Complete,   // read to its end; the digest is the file's
};

struct FileSha256 {
  FileRead read = FileRead::NotOpened;
  DigestArea digest{};  // the digest in the first 32 bytes, as sha256OfFile gives it
};

// The most threads sha256OfFiles uses, whatever the processor has: beyond this
// the reads rather than the digests set the pace.
constexpr unsigned kMaxDigestThreads = 8;

// The digest of every path, result i for paths[i] (a path given twice is read
// twice). Each file is read once, sequentially, in pieces of readSize bytes
// into a buffer of the reading thread's own.
//
// Thread contract: call from any one thread; the call blocks until every file
// is done. It starts at most min(threads, kMaxDigestThreads, paths.size()) - 1
// worker threads (threads 0: std::thread::hardware_concurrency(), at least 1;
// none when the files hold less than 1 MiB in all) and works on the files
// itself beside them; all of them have ended when it returns. The workers
// share nothing but the read-only path list, an atomic counter that hands out
// the next file, and each its own result slots; the SHA-256 path
// (selectSha256Path) must not be switched meanwhile. When no thread can be
// started, the caller digests every file alone.
std::vector<FileSha256> sha256OfFiles(const std::vector<std::string>& paths, unsigned threads = 0,
                                      std::size_t readSize = 256 * 1024);

}  // namespace crypto
