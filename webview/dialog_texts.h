#pragma once
// The fixed button texts of the page's script dialogs, byte for byte.
namespace kelvora::dialog_texts {

inline constexpr char kAlertButton[] = "好";
inline constexpr char kConfirmButton[] = "确定";
inline constexpr char kCancelButton[] = "取消";
// The leave-page question when the page gives no text of its own.
inline constexpr char kLeavePageQuestion[] = "离开此页面？你所做的更改可能不会保存。";

}  // namespace kelvora::dialog_texts
