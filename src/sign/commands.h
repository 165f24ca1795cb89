// The three commands of pkgindex-sign. Each reports its failures itself,
// one line each on standard error ("pkgindex-sign: <file>: <what>"), and
// returns the exit status (sign/options.h).
#pragma once

#include <optional>

#include "sign/options.h"
#include "sign/secret_memory.h"

namespace pkgindex::sign {

int run_generate(const Options& options);
// `environment_key` is PKGINDEX_SECRET_KEY's text, already taken out of
// the environment; used when no --secret-key is given.
int run_sign(const Options& options, std::optional<SecretBuffer> environment_key);
int run_verify(const Options& options);

}  // namespace pkgindex::sign
