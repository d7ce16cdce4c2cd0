/*
 * Checks the message table of the English texts and the registry that picks the current language.
 * The table tests read EnglishMessages() directly, by named ID and by plain index, so IDs and
 * texts are pinned to each other. The registry test goes through the shared process-wide list: it
 * starts from English alone, adds a language, clears the list and registers English again.
 */
#include "foundation/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/languages.h"

namespace taliq {
namespace {

// The last ID is 430 and IDs count from 0, so the table needs 431 rows. A row left empty is
// reported with its index.
TEST(EnglishTableTest, HoldsAll431Texts) {
  const TZEMLocaleMessageTable& english = EnglishMessages();
  ASSERT_EQ(english.size(), 431u);
  for (size_t i = 0; i < english.size(); ++i) EXPECT_FALSE(english[i].empty()) << i;
  EXPECT_EQ(ZEM_ECMA_ERROR_BAD_UNICODE, 430);
}

// Samples sit at the seams between groups: countries run from 0 to 127, languages from 128 to 252,
// and the menu texts begin at 253. A row added or dropped in the middle shifts the later ones and
// breaks an anchor behind it.
TEST(EnglishTableTest, Anchors) {
  const TZEMLocaleMessageTable& t = EnglishMessages();
  EXPECT_EQ(t[ZEM_COUNTRY_Afghanistan], "Afghanistan");
  EXPECT_EQ(ZEM_COUNTRY_Afghanistan, 0);
  EXPECT_EQ(ZEM_COUNTRY_Zimbabwe, 127);
  EXPECT_EQ(ZEM_LANGUAGE_Afrikaans, 128);
  EXPECT_EQ(ZEM_LANGUAGE_Yoruba, 252);
  EXPECT_EQ(t[ZEM_COUNTRY_Costa_Rica], "Costa Rica");
  EXPECT_EQ(t[ZEM_COUNTRY_Peoples_Republic_of_China], "People's Republic of China");
  EXPECT_EQ(t[ZEM_COUNTRY_U_A_E], "U.A.E.");
  EXPECT_EQ(t[ZEM_LANGUAGE_Kiche], "K'iche");
  EXPECT_EQ(t[ZEM_LANGUAGE_Mongolian_Traditional_Mongolian], "Mongolian (Traditional Mongolian)");
  EXPECT_EQ(t[ZEM_LANGUAGE_Sami_Southern], "Sami (Southern)");
  EXPECT_EQ(t[ZEM_LANGUAGE_Lower_Sorbian], "Lower Sorbian");
  EXPECT_EQ(t[253], "&File");
  EXPECT_EQ(t[ZEM_MENU_Tools], "&Tools");
  EXPECT_EQ(t[ZEM_GENERAL_ALL], "<All>");
  EXPECT_EQ(ZEM_GENERAL_ALL, 265);
  EXPECT_EQ(t[ZEM_USD_FILENOTDEFINED], "File is not defined.");
  EXPECT_EQ(t[279], "\"use strict\"/'use strict' already seen!");
  EXPECT_EQ(t[280], "Array too long");
  EXPECT_EQ(t[ZEM_ECMA_ERROR_FIXED_WIDTH_X_OUT_RANGE], "Fixed width %s out of range");
  EXPECT_EQ(t[286], "Couldn't double double");
  EXPECT_EQ(t[300], "CreateMutableBinding for \"%s\" failed");
  EXPECT_EQ(t[340], "'%s' is not accessable");
  EXPECT_EQ(t[366], "\"%s\" is a reserved keyword");
  EXPECT_EQ(t[ZEM_ECMA_ERROR_LABEL_NAME_NOT_DEFINED],
            "Label name \"%s\" not defined, or not reachable");
  EXPECT_EQ(t[396], "function keyword not allowed here");
  EXPECT_EQ(t[ZEM_ECMA_ERROR_JSON_PARSE], "JSON.parse");
  EXPECT_EQ(t[430], "Bad Unicode");
}

TEST(EnglishTableTest, EveryXRowHasAFormatMarker) {
  const TZEMLocaleMessageTable& t = EnglishMessages();
  for (TZEMLocaleMessageID id :
       {ZEM_ECMA_ERROR_SETMUTABLEBINDING_X_FAILED, ZEM_ECMA_ERROR_X_NOT_DEFINED,
        ZEM_ECMA_ERROR_PRECISION_X_OUT_OF_RANGE, ZEM_ECMA_ERROR_DUPLICATE_PARAMETER_X,
        ZEM_ECMA_ERROR_UNINIT_IMMUTABLE_BIDING_X, ZEM_ECMA_ERROR_X_EXPECTED}) {
    EXPECT_NE(t[id].find("%s"), std::string_view::npos) << id;
  }
}

// One test only touches the registry: the tests of this program run in one process.
TEST(LanguageRegistryTest, EnglishIsFirstAndStaysCurrent) {
  // Needs a registry that no earlier test in this process has changed, hence the hard stop here.
  ASSERT_EQ(LanguageCount(), 1u);
  EXPECT_EQ(CurrentLanguageIndex(), 0);
  const auto english = CurrentLanguage();
  ASSERT_TRUE(english.has_value());
  EXPECT_EQ(english->LanguageName, "English (US)");
  EXPECT_EQ(english->Charset, 0);
  EXPECT_EQ(english->Messages, &EnglishMessages());
  EXPECT_EQ(ZEMLocaleMessage(ZEM_GENERAL_ALL), "<All>");

  // Static, because a registered language refers to its table by address, as the comparison with
  // &EnglishMessages() above shows.
  static const TZEMLocaleMessageTable kOther{};
  ZEMLocaleRegisterLanguage("Other", 204, kOther);
  EXPECT_EQ(LanguageCount(), 2u);
  EXPECT_EQ(CurrentLanguageIndex(), 0);
  EXPECT_EQ(CurrentLanguage()->LanguageName, "English (US)");
  EXPECT_EQ(LanguageAt(1)->Charset, 204);
  EXPECT_FALSE(LanguageAt(2).has_value());

  ClearLanguages();
  EXPECT_EQ(LanguageCount(), 0u);
  EXPECT_FALSE(CurrentLanguage().has_value());
  EXPECT_EQ(ZEMLocaleMessage(ZEM_GENERAL_ALL), "");
  ClearLanguages();  // nothing to clear: no effect
  EXPECT_EQ(LanguageCount(), 0u);

  // The index stayed at 0, so the next language registered is current again.
  ZEMLocaleRegisterLanguage("English (US)", 0, EnglishMessages());
  // English is alone in the registry again, as when the test began.
  EXPECT_EQ(ZEMLocaleMessage(ZEM_MENU_File), "&File");
}

}  // namespace
}  // namespace taliq
