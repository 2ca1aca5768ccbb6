#include "status.h"

#include <windows.h>

// No wait is ever cut short by a signal here, so no code means Interrupted:
// not even ERROR_OPERATION_ABORTED, which a failed open may really give.
Status FailureOf(int system_code) {
  const auto failure = [&](Status::Kind kind) { return Status{.kind = kind, .system_code = system_code}; };
  switch (static_cast<DWORD>(system_code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return failure(Status::NotFound);
    case ERROR_ACCESS_DENIED:
      return failure(Status::Denied);
    case ERROR_DIRECTORY:
      return failure(Status::IsDirectory);
    case ERROR_WRITE_PROTECT:
      return failure(Status::ReadOnly);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return failure(Status::Exists);
    case ERROR_NOT_SUPPORTED:
      return failure(Status::Unsupported);
    default:
      return failure(Status::Failed);
  }
}
