#pragma once
// The fixed user-facing texts of the page's dialogs, file pickers and downloads, byte for byte.
namespace kelvora::dialog_texts {

inline constexpr char kAlertButton[] = "好";
inline constexpr char kConfirmButton[] = "确定";
inline constexpr char kCancelButton[] = "取消";
// The leave-page question; the page's own text is never shown in it.
inline constexpr char kLeavePageQuestion[] = "离开此页面？你所做的更改可能不会保存。";

// First line of a dialog asked for by a document of another origin:
// "来自 127.0.0.2:9200 的内嵌网页：" (an embedded frame) or "… 的网页：" (the main frame).
inline constexpr char kOriginLineBefore[] = "来自 ";
inline constexpr char kOriginLineAfterFrame[] = " 的内嵌网页：";
inline constexpr char kOriginLineAfterPage[] = " 的网页：";
// ... and of one whose document cannot be told.
inline constexpr char kUnknownOriginLine[] = "来自未知来源的网页：";

// The file pickers the page opens (showOpenFilePicker, showSaveFilePicker).
inline constexpr char kOpenFileTitle[] = "打开文件";
inline constexpr char kSaveFileTitle[] = "保存文件";
inline constexpr char kOpenButton[] = "打开";
inline constexpr char kSaveButton[] = "保存";
inline constexpr char kAllFilesFilter[] = "所有文件";

// The alert for a failed download.
inline constexpr char kSaveFailed[] = "保存失败";

}  // namespace kelvora::dialog_texts
