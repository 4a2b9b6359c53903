#include "pilotdesk/samples.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace zemb::pilotdesk {
namespace {

TEST(SamplesTest, SettingsFileOverridesOnlyTheKeysItHolds) {
  testing::TempDir dir;
  EXPECT_EQ(LoadSamples(dir / "none.ini").senha, "");  // no built-in password
  testing::WriteFile(dir / "pilotdesk.ini", "[amostra]\r\nSenha=s3gr3do\r\nCNPJ=\r\n");
  const Samples samples = LoadSamples(dir / "pilotdesk.ini");
  EXPECT_EQ(samples.senha, "s3gr3do");
  EXPECT_EQ(samples.cnpj, "");                  // present but empty
  EXPECT_EQ(samples.cartao, Samples().cartao);  // missing keeps the placeholder
}

}  // namespace
}  // namespace zemb::pilotdesk
