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

// A valid time-based account entry of a snapshot, as another installation would write it.
inline backup::AccountEntry account_entry(std::string id, std::string issuer, std::string_view secret,
                                          std::int64_t sort_order = 0) {
    backup::AccountEntry e;
    e.id = std::move(id);
    e.issuer = std::move(issuer);
    e.account_name = "me";
    e.secret = Secret(secret);
    e.kind = "totp";
    e.algorithm = "SHA1";
    e.digits = 6;
    e.period = 30;
    e.color_key = "green";
    e.sort_order = sort_order;
    e.created_at = "2024-01-01T00:00:00.000Z";
    e.updated_at = "2024-01-01T00:00:00.000Z";
    return e;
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
