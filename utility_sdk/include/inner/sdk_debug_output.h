// Frame and optional file redirection of the SDK's debug listings.
#pragma once

namespace qvivs_sdk {

// For the lifetime of the object: standard output goes to outFile (when
// given and it opens), framed by the listing's start and end banners.
// Redirection is process-wide, so listings are serialised.
class DebugOutput {
 public:
  DebugOutput(const char* outFile, const char* word);
  ~DebugOutput();
  DebugOutput(const DebugOutput&) = delete;
  DebugOutput& operator=(const DebugOutput&) = delete;

 private:
  const char* word_;
  int savedStdout_ = -1;
};

// Redirects standard output to a file for the object's lifetime (no banner).
class StdoutRedirect {
 public:
  explicit StdoutRedirect(const char* outFile);
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_ = -1;
};

// The banner line of a listing ("Osa Debug Start:" / "Osa Debug End:").
void PrintListingBanner(const char* word, bool start);

}  // namespace qvivs_sdk
