#pragma once

namespace zelko {

// A request to end the run with a status. Like a process exit it is not an ordinary error:
// it does not derive from std::exception, so `catch (const std::exception&)` lets it pass
// up to the entry point, which ends the process with `status`.
struct ExitRequest {
  int status = 0;
};

}  // namespace zelko
