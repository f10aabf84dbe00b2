#pragma once

// Client library for the Zorva HTTP ReST API: its errors, the HTTP resource and RecordIO framing.

#include "zorva/exceptions.h"
#include "zorva/http.h"
#include "zorva/recordio.h"

namespace zorva {

inline constexpr char VERSION[] = "0.0.0.dev";

}  // namespace zorva
