#include "status.h"

#include <cerrno>

Status FailureOf(int system_code) {
  const auto failure = [&](Status::Kind kind) { return Status{.kind = kind, .system_code = system_code}; };
  switch (system_code) {
    case ENOENT:
      return failure(Status::NotFound);
    case EACCES:
    case EPERM:
      return failure(Status::Denied);
    case EISDIR:
      return failure(Status::IsDirectory);
    case EROFS:
      return failure(Status::ReadOnly);
    case EEXIST:
      return failure(Status::Exists);
    case EOPNOTSUPP:
      return failure(Status::Unsupported);
    // A signal the call did not retry for: a wait that a break may end.
    case EINTR:
      return failure(Status::Interrupted);
    default:
      return failure(Status::Failed);
  }
}
