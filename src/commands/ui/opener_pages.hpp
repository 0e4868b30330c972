#pragma once
// The opener pages of `zelko ui` (~/.zelko/ui/open-<port>.html) hold a run's key. A run that
// ends in order removes its own; one that was killed cannot, so each run keeps a lock on its
// page while it serves and every run, as it starts, removes the pages no run holds. The lock
// goes with the process however it ends, so a page is never taken for a live run's.

#include <filesystem>

namespace zelko {

// Removes every opener page in `dir` other than `keep` that no running ui holds.
void remove_stale_opener_pages(const std::filesystem::path& dir, const std::filesystem::path& keep);

// The lock of a run on its own page, held until destroyed.
class OpenerPageClaim {
 public:
  OpenerPageClaim() = default;
  ~OpenerPageClaim();
  OpenerPageClaim(const OpenerPageClaim&) = delete;
  OpenerPageClaim& operator=(const OpenerPageClaim&) = delete;

  // Locks the page just written at `page`; false when it was removed or replaced meanwhile
  // (by another run's clean-up), and then it should be written again.
  bool take(const std::filesystem::path& page);

 private:
  void release();
  int fd_ = -1;
};

}  // namespace zelko
