#include "app/windows/suite_start_skins.h"

#include <QSet>
#include <QStringList>

#include "fs/folders.h"

namespace taliq::windows {

ui::SkinPrefetch PrefetchSuiteStartSkins(bool files_later) {
  // In the order the windows first ask for them, so the early windows find
  // theirs done first. A name left off only costs its decoding on the main
  // thread; a name no window uses only costs a decoding off it.
  static const QStringList kSkins = {
      "ib_top_left", "ib_top_right", "ib_top_middle", "ib_botom_left", "ib_botom_right",
      "ib_botom_middle", "ib_center_left", "ib_center_right", "ib_header_left", "ib_header_middle",
      "ib_header_right", "app_hd_window_controls_blank", "app_hd_window_controls_red",
      "app_hd_window_controls_yellow", "copy_control_pause_gray", "copy_control_pause_blue",
      "btn_gray_left_light", "btn_gray_light", "btn_gray_right_light", "btn_shadow_left",
      "btn_shadow", "btn_shadow_right", "btn_gray_left_dark", "btn_gray_dark",
      "btn_gray_right_dark", "btn_red_left_light", "btn_red_light", "btn_red_right_light",
      "btn_red_left_dark", "btn_red_dark", "btn_red_right_dark", "btn_blue_left_light",
      "btn_blue_light", "btn_blue_right_light", "btn_blue_left_dark", "btn_blue_dark",
      "btn_blue_right_dark", "trans_white_top_left", "trans_white_top_right",
      "trans_white_bottom_left", "trans_white_bottom_right", "trans_white_middle_top",
      "trans_white_middle_bottom", "trans_white_middle", "left_bleak", "middle_bleak",
      "right_bleak", "top_white_shadow_left", "top_white_shadow_right",
      "top_white_shadow_left_part", "top_white_shadow_right_part", "top_white_shadow_middle",
      "left_white_shadow", "right_white_shadow", "bottom_white_shadow_left",
      "bottom_white_shadow_right", "bottom_white_shadow_middle", "uid_board", "uid_eye_off",
      "uid_eye_on", "glass_blick_big", "glass_blick_small", "glass_white_tl", "glass_white_t",
      "glass_white_tr", "glass_white_l", "glass_white_r", "glass_white_bl", "glass_white_b",
      "glass_white_br", "glass_white_pxl", "glass_white_hd_l", "glass_white_hd_c",
      "glass_white_hd_r", "white_navigation_left_base", "white_navigation_right_base",
      "white_navigation_left", "white_navigation_right", "white_navigation_left_over",
      "white_navigation_right_over", "hd_top_icon_uid", "hd_top_icon_uid_hover",
      "protocol_linux_off", "protocol_linux_on", "app_bevel_left", "app_bevel_middle",
      "app_bevel_right", "slider_white_top_left", "slider_white_top_right",
      "slider_white_bottom_left", "slider_white_bottom_right", "slider_white_top",
      "slider_white_bottom", "slider_white_left", "slider_white_right", "slider_white_middle",
      "slider_black_top_left", "slider_black_top_right", "slider_black_bottom_left",
      "slider_black_bottom_right", "slider_black_top", "slider_black_bottom", "slider_black_left",
      "slider_black_right", "slider_black_middle", "online_state_offline_glass",
      "app_hd_top_icon_view", "app_hd_top_icon_view_hover", "app_hd_top_icon_history",
      "app_hd_top_icon_history_hover", "app_notification_offline_24",
      "app_notification_outer_shadow_128", "app_notification_offline_128", "btn_green_left_light",
      "btn_green_light", "btn_green_right_light", "btn_green_left_dark", "btn_green_dark",
      "btn_green_right_dark", "app_radiobutton_empty_black", "app_radiobutton_empty_hover_black",
      "app_radiobutton_checked_black", "app_radiobutton_checked_hover_black",
      "app_progress_slider_base_left_black", "app_progress_slider_base_right_black",
      "app_progress_slider_base_center_black", "app_progress_slider_left_black",
      "app_progress_slider_center_black", "app_progress_slider_right_pin_black",
      "app_checkbox_empty_black", "app_checkbox_checked_black", "app_progress_slider_right_black",
      "protocol_amazon_on", "protocol_azure_on", "protocol_box_on", "protocol_dropbox_on",
      "protocol_google_on", "protocol_skydrive_on", "protocol_icloud_on", "protocol_yandex_on",
      "protocol_ftps_on", "protocol_sftp_on", "protocol_dav_on", "protocol_ssh_on",
      "protocol_edi_on", "switch_copy_black", "switch_copy_black_blue",
      "control_icon_move_gray_black", "control_icon_move_blue_black", "control_select_share",
      "control_select_share_blue", "control_icon_delete_black_black",
      "control_icon_delete_color_black", "copy_control_add_gray", "copy_control_add_blue",
      "control_icon_encrypt_black_black", "control_icon_encrypt_blue_black",
      "control_select_share_gray", "app_hd_top_icon_sort", "app_hd_top_icon_sort_hover",
      "app_vertical_bavel_bottom", "app_vertical_bavel_middle", "app_vertical_bavel_top",
      "copy_control_info_black", "copy_control_info_blue", "copy_control_cancel_gray",
      "copy_control_cancel_blue", "control_icon_chat_black", "control_icon_chat_color",
      "control_icon_call_black", "control_icon_call_color", "control_icon_vcall_black",
      "control_icon_vcall_color", "control_icon_share_black", "control_icon_share_color",
      "glass_black_tl", "glass_black_t", "glass_black_tr", "glass_black_l", "glass_black_r",
      "glass_black_bl", "glass_black_b", "glass_black_br", "glass_black_pxl",
      "app_notification_business_64", "switch_delete_black", "switch_delete_blue",
      "app_notification_outer_shadow_64", "app_notification_offline_64", "contacts_favorite_black",
      "contacts_favorite_color", "switch_block_black", "switch_block_blue", "uid_chip_top",
      "uid_chip_bottom",
  };
  // Those of the skins above that only the file windows, the signed-in
  // contacts window and its later pages paint: a start of the contacts
  // application, whose first windows are the contacts window signed out and
  // the account window over it, leaves them to their first use, so that their
  // decoding takes no core from the start.
  static const QSet<QString> kNotInContactsStart = {
      "app_checkbox_checked_black", "app_checkbox_empty_black", "app_hd_top_icon_sort",
      "app_hd_top_icon_sort_hover", "app_notification_business_64", "app_notification_offline_128",
      "app_notification_offline_64", "app_notification_outer_shadow_128",
      "app_notification_outer_shadow_64", "app_progress_slider_base_center_black",
      "app_progress_slider_base_left_black", "app_progress_slider_base_right_black",
      "app_progress_slider_center_black", "app_progress_slider_left_black",
      "app_progress_slider_right_black", "app_progress_slider_right_pin_black",
      "app_radiobutton_checked_black", "app_radiobutton_checked_hover_black",
      "app_radiobutton_empty_black", "app_radiobutton_empty_hover_black",
      "app_vertical_bavel_bottom", "app_vertical_bavel_middle", "app_vertical_bavel_top",
      "btn_green_dark", "btn_green_left_dark", "btn_green_left_light", "btn_green_light",
      "btn_green_right_dark", "btn_green_right_light", "btn_red_dark", "btn_red_left_dark",
      "btn_red_left_light", "btn_red_light", "btn_red_right_dark", "btn_red_right_light",
      "contacts_favorite_black", "contacts_favorite_color", "control_icon_delete_black_black",
      "control_icon_delete_color_black", "control_icon_encrypt_black_black",
      "control_icon_encrypt_blue_black", "control_icon_move_blue_black",
      "control_icon_move_gray_black", "control_select_share", "control_select_share_blue",
      "control_select_share_gray", "copy_control_add_blue", "copy_control_add_gray",
      "copy_control_cancel_blue", "copy_control_cancel_gray", "hd_top_icon_uid",
      "protocol_amazon_on", "protocol_azure_on", "protocol_box_on", "protocol_dav_on",
      "protocol_dropbox_on", "protocol_edi_on", "protocol_ftps_on", "protocol_google_on",
      "protocol_icloud_on", "protocol_linux_off", "protocol_linux_on", "protocol_sftp_on",
      "protocol_skydrive_on", "protocol_ssh_on", "protocol_yandex_on", "switch_block_black",
      "switch_block_blue", "switch_delete_black", "switch_delete_blue",
  };
  QStringList skins = kSkins;
  if (files_later) {
    skins.removeIf([](const QString& name) { return kNotInContactsStart.contains(name); });
  }
  // Decoded once, at the first start in this home; the starts after it map the pixels.
  try {
    ui::KeepDecodedSkinsIn(QString::fromStdString(folders::GetApplicationCacheFolder() + "skins"));
  } catch (const folders::FolderError&) {
    // No cache folder: every start decodes, as the first one does.
  }
  // The account window's board and its two chips (the chips once it opens)
  // are the largest: on a thread of their own, so that neither they nor the
  // skins behind them keep that window waiting.
  ui::SkinPrefetch prefetch;
  prefetch.Start({"uid_board", "uid_chip_top", "uid_chip_bottom"}, 1);
  // Two threads for the rest (those three are left out as pending): the
  // decoding ends while the runtime starts, without taking every core from
  // the programs around it.
  prefetch.Start(skins, 2);
  return prefetch;
}

}  // namespace taliq::windows
