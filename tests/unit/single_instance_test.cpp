#include "framework/single_instance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace si = sorvane::framework::single_instance;

using Env = sorvane::testing::ScopedEnv;

TEST(SingleInstanceNames, FromTheIdentifier) {
  EXPECT_EQ(si::names("com.sorvane.desktop"),
            std::make_pair(std::string("com.sorvane.desktop.SingleInstance"),
                           std::string("/com/sorvane/desktop/SingleInstance")));
  EXPECT_EQ(si::names("a.b-c.d").second, "/a/b_c/d/SingleInstance");
}

TEST(ForwardedArgs, ActivationTokenFromTheEnvironment) {
  {
    Env env{{"XDG_ACTIVATION_TOKEN", "tok"}};
    EXPECT_EQ(si::forwarded_args({"/bin/sorvane", "--hotkey=auto"}),
              (std::vector<std::string>{"/bin/sorvane", "--hotkey=auto", "--activation-token=tok"}));
    EXPECT_EQ(si::forwarded_args({"/bin/sorvane", "--hotkey=auto", "--activation-token="}),
              (std::vector<std::string>{"/bin/sorvane", "--hotkey=auto", "--activation-token="}));
  }
  Env env{{"XDG_ACTIVATION_TOKEN", nullptr}};
  EXPECT_EQ(si::forwarded_args({"/bin/sorvane", "--hotkey=auto"}),
            (std::vector<std::string>{"/bin/sorvane", "--hotkey=auto"}));
}

TEST(ForwardToRunning, NoInstanceGivesFalse) {
  // The name is made up, so nobody owns it (or there is no bus at all).
  EXPECT_FALSE(si::forward_to_running("org.example.nobody-here", {"x"}));
}
