// Early returns for steps that report through absl::Status or absl::StatusOr:
// a failed step's status passes up unchanged, and the step is evaluated once.
#pragma once

#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

// TESSIK_RETURN_IF_ERROR(step): `step` yields an absl::Status; when it is not
// OK the enclosing function returns it (as a Status or a StatusOr<T>).
#define TESSIK_RETURN_IF_ERROR(step)                                      \
  do {                                                                    \
    if (::absl::Status tessik_status_ = (step); !tessik_status_.ok()) {   \
      return tessik_status_;                                              \
    }                                                                     \
  } while (false)

// TESSIK_ASSIGN_OR_RETURN(lhs, step): `step` yields an absl::StatusOr<T>; on
// success its value is moved into `lhs` (a declaration such as `auto x` or an
// existing lvalue), otherwise the enclosing function returns its status. It
// expands to more than one statement: not for the body of an unbraced if.
#define TESSIK_ASSIGN_OR_RETURN(lhs, step) \
  TESSIK_ASSIGN_OR_RETURN_IMPL_(TESSIK_STATUS_CONCAT_(tessik_statusor_, __LINE__), lhs, step)

#define TESSIK_ASSIGN_OR_RETURN_IMPL_(statusor, lhs, step) \
  auto statusor = (step);                                  \
  if (!statusor.ok()) return std::move(statusor).status(); \
  lhs = *std::move(statusor)

#define TESSIK_STATUS_CONCAT_(a, b) TESSIK_STATUS_CONCAT_INNER_(a, b)
#define TESSIK_STATUS_CONCAT_INNER_(a, b) a##b
