#pragma once
// Brings an installation to "ready" quickly: signed in through the commands, with a key of
// the lowest accepted iteration count instead of a fresh 600,000-round one.

#include <gtest/gtest.h>

#include "mock/backup_env.hpp"

namespace zentoka::test {

inline backup::BackupKey test_key(std::string_view password = "correct horse battery") {
    const backup::Bytes salt(16, 0x5A);
    auto key = backup::crypto::derive(password, salt, backup::crypto::MIN_ITERATIONS);
    if (!key) throw std::runtime_error("derive");
    return {std::move(*key), salt, backup::crypto::MIN_ITERATIONS};
}

// Signs in and keeps `key`; the caller uploads when it wants a backup on the service.
inline void make_ready(Installation& at, const backup::BackupKey& key) {
    auto signed_in = at.call("backup_sign_in");
    ASSERT_TRUE(signed_in.ok) << signed_in.body;
    at.use();
    ASSERT_TRUE(backup::save_key(*at.core, key));
    // As creating the password would.
    backup::set(*at.core, backup::NO_REMOTE, "0");
    ASSERT_EQ(at.phase(), "ready");
}

}  // namespace zentoka::test
