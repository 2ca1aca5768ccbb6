#pragma once

#include "handle_traits.h"
#include "scoped_handle.h"

// A file as this platform names it (NativeHandle: a descriptor, a HANDLE;
// see handle_traits.h in the platform's folder), and its one owner.
using NativeFile = ScopedHandle<HandleTraits>;
