/*
 * Turns the target application id into an image set and a button style, and a location type into a
 * pair of skin names. The overloads without an id load TargetApplicationID at each call and
 * forward to those that take one, so each rule stands in one place. Nothing is cached: a changed
 * id shows in the next call, while strings handed out earlier stay as they were.
 */
#include "app/fileops/look.h"

#include "foundation/application_table.h"
#include "ui/widgets/asset_names.h"

namespace taliq::fileops {

// Ids 0 and 4 are both light. Id 3 is dark here yet gets gray buttons from ApplicationButtonStyle,
// so the two rules can't be merged.
bool DarkStyle(uint8_t target_id) { return target_id >= 1 && target_id <= 3; }

bool DarkStyle() { return DarkStyle(TargetApplicationID.load()); }

// Both names are built by the caller before the choice is made.
QString Variant(const QString& dark, const QString& light) {
  return DarkStyle() ? dark : light;
}

QString ApplicationButtonStyle(uint8_t target_id) {
  return target_id == 1 || target_id == 2 ? "blue" : "gray";
}

QString ApplicationButtonStyle() { return ApplicationButtonStyle(TargetApplicationID.load()); }

// Each pair is the resting picture first, then the one shown under the pointer.
LinkPictures LocationLinkPictures(TZEMLocationType type) {
  using ui::SkinName;
  switch (type) {
    case ltWin:
      return {SkinName("protocol_windows_off"), SkinName("protocol_windows_on")};
    case ltMac:
      return {SkinName("protocol_apple_off"), SkinName("protocol_apple_on")};
    case ltLin:
      return {SkinName("protocol_linux_off"), SkinName("protocol_linux_on")};
    case ltiOS:
      return {SkinName("protocol_ios_off"), SkinName("protocol_ios_on")};
    case ltAndroid:
      return {SkinName("protocol_android_off"), SkinName("protocol_android_on")};
    case ltFTP:
      return {SkinName("protocol_ftps_off"), SkinName("protocol_ftps_on")};
    case ltAmazon:
      return {SkinName("protocol_amazon_off"), SkinName("protocol_amazon_on")};
    case ltAzure:
      return {SkinName("protocol_azure_off"), SkinName("protocol_azure_on")};
    case ltBoxNet:
      return {SkinName("protocol_box_off"), SkinName("protocol_box_on")};
    case ltWebDav:
      return {SkinName("protocol_dav_off"), SkinName("protocol_dav_on")};
    case ltDropBox:
      return {SkinName("protocol_dropbox_off"), SkinName("protocol_dropbox_on")};
    case ltEDI:
      return {SkinName("protocol_edi_off"), SkinName("protocol_edi_on")};
    case ltGoogleDrive:
      return {SkinName("protocol_google_off"), SkinName("protocol_google_on")};
    case ltICloud:
      return {SkinName("protocol_icloud_off"), SkinName("protocol_icloud_on")};
    case ltSFTP:
      return {SkinName("protocol_sftp_off"), SkinName("protocol_sftp_on")};
    case ltOneDrive:
      return {SkinName("protocol_skydrive_off"), SkinName("protocol_skydrive_on")};
    case ltSSH:
      return {SkinName("protocol_ssh_off"), SkinName("protocol_ssh_on")};
    case ltYandex:
      return {SkinName("protocol_yandex_off"), SkinName("protocol_yandex_on")};
  }
  // Reached by a type without a case above. The switch has no default label, so compilers that
  // check enum switches can report a newly added type.
  return {SkinName("protocol_windows_off"), SkinName("protocol_windows_on")};
}

}  // namespace taliq::fileops
