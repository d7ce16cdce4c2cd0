// The storage-location page over the profile fixture's locations (three
// devices, one of them this one, and a storage service, plus a fourth
// device and a second service added here): the rows, the scroll range and
// the hidden own delete button, the slider and priority texts, the proxy
// port rule, the fill that never writes back, the delete question against
// the real store, and the two radio groups.
#include <gtest/gtest.h>

#include "app/windows/settings_storage_page.h"
#include "tests/app/windows/settings_fixture.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/button.h"
#include "ui/framework/check_box.h"
#include "ui/framework/label.h"
#include "ui/framework/progress_slider.h"
#include "ui/framework/scroll_bar.h"
#include "ui/framework/transformer.h"

namespace taliq::windows {
namespace {

class StoragePageTest : public testing::SettingsTest {
 protected:
  StoragePageTest() {
    store().SetLocationValue("44556677889900AA", "location_type", "Android");
    store().SetLocationValue("44556677889900AA", "alias", "Phone");
    store().SetLocationValue("BB11CC22DD", "location_type", "FTP");
    store().SetLocationValue("BB11CC22DD", "alias", "Archive");
    settings_->ShowSetting("StorageFrame", ui::TZEMGlassStyle::dsWhite);
    page_ = settings_->PageAs<TStorageFrame>("StorageFrame");
  }

  int RowOf(const std::string& id) {
    for (int i = 0; i < store().locations(); ++i) {
      Value value;
      store().GetLocationByIndexValue(i, "location_id", value);
      if (value.AsText() == id) return i;
    }
    return -1;
  }
  Value Field(const std::string& id, const char* column) {
    return store().GetLocationValue(id, column);
  }
  void Select(const std::string& id) {
    for (const TLocationElement& e : page_->LocationElements()) {
      if (e.ID.toStdString() == id) page_->LocationElementClicked(e.LocationFrame);
    }
  }

  // A click as the mouse gives it.
  static void Click(ui::TZEMCheckBox* check) {
    check->InternalOnMouseDown(check, Qt::LeftButton, {}, 1, 1);
  }

  TStorageFrame* page_ = nullptr;
};

constexpr char kOwn[] = "0A1B2C3D4E5F6071";
constexpr char kStudy[] = "1F2E3D4C5B6A7988";

TEST_F(StoragePageTest, ListsTheDevicesOnly) {
  ASSERT_NE(page_, nullptr);
  const auto& rows = page_->LocationElements();
  ASSERT_EQ(rows.size(), 4u);
  QStringList names;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].LocationFrame->y(), 1 + 32 * int(i));
    EXPECT_EQ(rows[i].LocationFrame->height(), 32);
    names << rows[i].LocationNameLabel->GetText();
    // Only this device's own row keeps its location.
    EXPECT_EQ(rows[i].DeleteImage->isHidden(), rows[i].ID == kOwn) << rows[i].ID.toStdString();
  }
  EXPECT_EQ(names, (QStringList{"This computer", "Study desktop", "Travel laptop", "Phone"}));
  EXPECT_EQ(page_->ScrollBar->Max(), 4 * 32);
  EXPECT_EQ(page_->ScrollBar->Offset(), 0);
  // The first row is selected and filled.
  EXPECT_EQ(page_->CurrentLocation, RowOf(kOwn));
  EXPECT_TRUE(page_->ReindexButton->isEnabled());
  Select(kStudy);
  EXPECT_EQ(page_->CurrentLocation, RowOf(kStudy));
  EXPECT_FALSE(page_->ReindexButton->isEnabled());
  EXPECT_EQ(page_->StorageFile->GetText(), "Unavailable");
}

TEST_F(StoragePageTest, SliderAndPriorityTexts) {
  const NumberFormat english{".", ","};
  EXPECT_EQ(BandwidthText(0, "Upload", english), "Unlimited upload");
  EXPECT_EQ(BandwidthText(2048, "Upload", english), "Upload 2,048.00 kb/s");
  EXPECT_EQ(BandwidthText(0, "Download", english), "Unlimited download");
  EXPECT_EQ(BandwidthText(1024, "Download", english), "Download 1,024.00 kb/s");
  EXPECT_EQ(BandwidthText(1234567.5, "Upload", NumberFormat{",", "."}),
            "Upload 1.234.567,50 kb/s");
  const std::pair<double, const char*> priorities[] = {
      {0, "Idle"},      {0.4, "Idle"},   {0.6, "Lowest"}, {1.5, "Lower"},  {2.6, "Normal"},
      {3.49, "Normal"}, {4.2, "Higher"}, {4.5, "Highest"}, {7, "Highest"}};
  for (const auto& [value, name] : priorities) {
    EXPECT_EQ(IndexPriorityName(value), name) << value;
  }
  page_->UploadSliderChanged(2048);
  EXPECT_EQ(page_->UploadBandwidthLimit->GetText(), BandwidthText(2048, "Upload"));
  EXPECT_EQ(Field(kOwn, "upload_band_allow").AsInt(), 0) << "the slider itself was not moved";
  page_->UploadSlider->SetRightValue(2048);
  page_->UploadSliderChanged(2048);
  EXPECT_EQ(Field(kOwn, "upload_band_allow").AsInt(), 2048);
  page_->IndexPrioritySlider->SetRightValue(2.6f);
  page_->IndexPriorityChanged(2.6);
  EXPECT_EQ(page_->IndexPriorityLabel->GetText(), "Normal");
  EXPECT_EQ(Field(kOwn, "index_priority").AsInt(), 3);
}

TEST_F(StoragePageTest, ProxyPortOutsideItsRangeIsRefused) {
  struct Case {
    const char* text;
    int64_t stored;  // -1: refused, the earlier value stays
  };
  const Case cases[] = {{"0", -1},     {"1", 1},     {"65535", 65535}, {"65536", -1},
                        {"12a", -1},   {"1080", 1080}, {"", 0}};
  store().SetLocationValue(kOwn, "socks_port", int64_t{9050});
  Select(kOwn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int64_t before = Field(kOwn, "socks_port").AsInt();
    page_->ProxyPortEdit->SetText(c.text);
    if (c.stored < 0) {
      EXPECT_EQ(Field(kOwn, "socks_port").AsInt(), before);
      EXPECT_TRUE(page_->ProxyPortEdit->GetPrompt().contains("65535"))
          << page_->ProxyPortEdit->GetPrompt().toStdString();
      // The emptied field does not count as "no port" when something else
      // changes.
      page_->ProxyUsernameEdit->SetText(QString("user-") + c.text);
      EXPECT_EQ(Field(kOwn, "socks_username").AsText(), std::string("user-") + c.text);
      EXPECT_EQ(Field(kOwn, "socks_port").AsInt(), before);
    } else {
      EXPECT_EQ(Field(kOwn, "socks_port").AsInt(), c.stored);
    }
  }
  // A stored 0 shows as an empty field.
  store().SetLocationValue(kOwn, "socks_port", int64_t{0});
  Select(kOwn);
  EXPECT_EQ(page_->ProxyPortEdit->GetText(), "");
}

// The count fields take what their stored fields hold (16 bits for the
// uploads, 32 for the others, never below 0); anything past that is refused
// with the range and the stored value stays, also when another control
// changes before the field is edited again.
TEST_F(StoragePageTest, CountsPastTheirRangeAreRefused) {
  struct Case {
    ui::TZEMTransformer* TStorageFrame::*field;
    const char* key;
    const char* text;
    int64_t stored;  // -1: refused, the earlier value stays
  };
  const Case cases[] = {
      {&TStorageFrame::UploadsEdit, "limite_upload", "65535", 65535},
      {&TStorageFrame::UploadsEdit, "limite_upload", "65536", -1},
      {&TStorageFrame::UploadsEdit, "limite_upload", "70000", -1},
      {&TStorageFrame::UploadsEdit, "limite_upload", "-1", -1},
      {&TStorageFrame::UploadsEdit, "limite_upload", "4", 4},
      {&TStorageFrame::UploadsEdit, "limite_upload", "99999999999999999999999", -1},
      {&TStorageFrame::DownloadsEdit, "max_download_allowed", "2147483647", 2147483647},
      {&TStorageFrame::DownloadsEdit, "max_download_allowed", "2147483648", -1},
      {&TStorageFrame::PerIPEdit, "max_uploadl_per_ip", "4294967297", -1},
      {&TStorageFrame::PerIPEdit, "max_uploadl_per_ip", "3", 3},
      {&TStorageFrame::MaxConnectionsEdit, "max_connections", "", 0},
      {&TStorageFrame::MaxConnectionsEdit, "max_connections", "-5", -1},
      {&TStorageFrame::MaxConnectionsEdit, "max_connections", "7", 7}};
  Select(kOwn);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.text);
    ui::TZEMTransformer* field = page_->*c.field;
    const int64_t before = Field(kOwn, c.key).AsInt();
    field->SetText(c.text);
    if (c.stored >= 0) {
      EXPECT_EQ(Field(kOwn, c.key).AsInt(), c.stored);
      continue;
    }
    EXPECT_EQ(Field(kOwn, c.key).AsInt(), before);
    EXPECT_TRUE(field->GetPrompt().contains("must be a number from 0 to"))
        << field->GetPrompt().toStdString();
    page_->ProxyUsernameEdit->SetText(QString("user-") + c.text);
    EXPECT_EQ(Field(kOwn, "socks_username").AsText(), std::string("user-") + c.text);
    EXPECT_EQ(Field(kOwn, c.key).AsInt(), before);
  }
}

TEST_F(StoragePageTest, FillingNeverWritesBack) {
  // Values that a write-back would change: an upload count past its 16
  // bits, text fields that hold no number.
  store().SetLocationValue(kStudy, "limite_upload", int64_t{70000});
  store().SetLocationValue(kStudy, "upload_band_allow", int64_t{300});
  store().SetLocationValue(kStudy, "index_priority", int64_t{9});
  const std::string stamp = Field(kStudy, "_upd_").AsText();
  Select(kStudy);
  EXPECT_FALSE(page_->Loading);
  EXPECT_EQ(page_->UploadsEdit->GetText(), "70000");
  EXPECT_EQ(page_->IndexPriorityLabel->GetText(), "Highest");
  EXPECT_EQ(Field(kStudy, "limite_upload").AsInt(), 70000);
  EXPECT_EQ(Field(kStudy, "index_priority").AsInt(), 9);
  EXPECT_EQ(Field(kStudy, "_upd_").AsText(), stamp);
  // A change on the page writes every field; an upload count past its 16
  // bits is refused, never stored cut down.
  Click(page_->IdleCheck);
  EXPECT_EQ(Field(kStudy, "limite_upload").AsInt(), 70000);
  EXPECT_TRUE(page_->UploadsEdit->GetPrompt().contains("65535"));
  EXPECT_EQ(Field(kStudy, "upload_band_allow").AsInt(), 300);
  page_->MaxConnectionsEdit->SetText("many");
  EXPECT_EQ(Field(kStudy, "max_connections").AsInt(), 0);
}

TEST_F(StoragePageTest, DeleteAsksAndDeletesOnlyOnYes) {
  const int row = RowOf(kStudy);
  const int before = store().locations();
  answers_ = {1};
  page_->DeleteLocationConfirmation(row);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].text.contains("<b>Study desktop</b>"));
  EXPECT_EQ(questions_[0].buttons, "Yes,No");
  EXPECT_TRUE(store().location_exists(kStudy));
  EXPECT_EQ(store().locations(), before);
  answers_ = {-1};
  page_->DeleteLocationConfirmation(row);
  EXPECT_TRUE(store().location_exists(kStudy));
  answers_ = {0};
  page_->DeleteLocationConfirmation(row);
  EXPECT_FALSE(store().location_exists(kStudy));
  EXPECT_EQ(store().locations(), before - 1);
  ASSERT_TRUE(ui::testing::SpinUntil([&] { return page_->LocationElements().size() == 3; }));
}

TEST_F(StoragePageTest, RadioGroupsAreSeparateAndWriteBack) {
  store().SetLocationValue(kOwn, "socks_type", int64_t{0});
  store().SetLocationValue(kOwn, "security", int64_t{1});
  store().SetLocationValue(kStudy, "socks_type", int64_t{2});
  store().SetLocationValue(kStudy, "security", int64_t{0});
  Select(kOwn);
  Select(kStudy);
  EXPECT_FALSE(page_->ProxyTypeRadios[0]->isChecked());
  EXPECT_FALSE(page_->ProxyTypeRadios[1]->isChecked());
  EXPECT_TRUE(page_->ProxyTypeRadios[2]->isChecked());
  EXPECT_TRUE(page_->SecurityRadios[0]->isChecked());
  EXPECT_NE(page_->ProxyTypeRadios[0]->parentWidget(), page_->SecurityRadios[0]->parentWidget());
  Click(page_->HiddenFilesCheck);
  EXPECT_EQ(Field(kStudy, "socks_type").AsInt(), 2);
  EXPECT_EQ(Field(kStudy, "security").AsInt(), 0);
  EXPECT_TRUE(Field(kStudy, "show_hidden_files").AsBool());
  // A click on a proxy button leaves the security choice alone.
  page_->ProxyTypeRadios[1]->InternalOnMouseUp(page_->ProxyTypeRadios[1], Qt::LeftButton, {}, 1,
                                               1);
  EXPECT_TRUE(page_->ProxyTypeRadios[1]->isChecked());
  EXPECT_FALSE(page_->ProxyTypeRadios[2]->isChecked());
  EXPECT_TRUE(page_->SecurityRadios[0]->isChecked());
  EXPECT_EQ(Field(kStudy, "socks_type").AsInt(), 1);
  page_->SecurityRadios[2]->InternalOnMouseUp(page_->SecurityRadios[2], Qt::LeftButton, {}, 1, 1);
  EXPECT_EQ(Field(kStudy, "security").AsInt(), 2);
  EXPECT_TRUE(page_->ProxyTypeRadios[1]->isChecked());
  // The indexing flag reaches the file system.
  const bool indexed = page_->IndexCheck->isChecked();
  Click(page_->IndexCheck);
  EXPECT_EQ(files_.indexing.load(), !indexed);
  EXPECT_EQ(Field(kStudy, "index_location").AsBool(), !indexed);
}

TEST_F(StoragePageTest, AdjustPathNameShortensFromTheMiddle) {
  EXPECT_EQ(page_->AdjustPathName("short", 400), "short");
  const QString long_text = "/home/ada/Documents/Notes on the Analytical Engine/draft-final.txt";
  const QString cut = page_->AdjustPathName(long_text, 120);
  EXPECT_TRUE(cut.contains("..."));
  EXPECT_TRUE(cut.startsWith("/home"));
  EXPECT_TRUE(cut.endsWith(".txt"));
  EXPECT_LT(QFontMetrics(page_->font()).horizontalAdvance(cut), 120);
}

}  // namespace
}  // namespace taliq::windows
