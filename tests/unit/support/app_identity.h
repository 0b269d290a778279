#pragma once
// The application identifier the tests' folders and contexts are named after.
namespace qv::test {

inline constexpr const char* kAppId = "com.quorvale.client.desktop";

}  // namespace qv::test
