// The fixture the update tests share: a private directory, an HTTPS server trusted through its
// test authority, settings whose staging folders land in the directory, and a signing key.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/desktopupdate/https_test_util.h"
#include "internal/desktopupdate/release_test_util.h"
#include "internal/localapi/transport.h"

namespace zuvi::desktopupdate::testing {

class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-update-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
    stage_root_ = dir_ + "/stage";
    ASSERT_TRUE(base::Mkdir(stage_root_, 0700));
    server_ = std::make_unique<HttpsServer>(dir_, [](const HttpsRequest&) {
      return HttpsReply{404, {}, "no handler"};
    });
    ASSERT_TRUE(server_->ok());
  }
  void TearDown() override {
    server_.reset();
    (void)base::RemoveAll(dir_);
  }

  Settings MakeSettings() const {
    Settings s;
    api::URLTransportOptions o;
    o.keep_alive = false;
    o.ca_file = server_->ca_file();
    s.transport = api::NewURLTransport(o);
    s.temp_dir = stage_root_;
    s.release_version = "2.4.0";
    s.retry_base_ms = 1;
    s.idle_ms = 10'000;
    s.official_origin = "https://releases.invalid";
    return s;
  }

  // The names left in the staging root.
  std::vector<std::string> Staged() const {
    std::vector<std::string> out;
    if (auto entries = base::ReadDir(stage_root_)) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }

  std::string dir_;
  std::string stage_root_;
  std::unique_ptr<HttpsServer> server_;
  Signer signer_{7};
};

}  // namespace zuvi::desktopupdate::testing
