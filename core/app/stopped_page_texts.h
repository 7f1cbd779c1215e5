#pragma once
// The message the window shows in place of the page when the page's web process ended twice
// within a minute, byte for byte.
namespace kelvora::stopped_page_texts {

inline constexpr char kTitle[] = "页面意外停止";
inline constexpr char kDetail[] = "页面在一分钟内两次意外停止，已不再自动重新载入。";
inline constexpr char kReloadButton[] = "重新载入";

}  // namespace kelvora::stopped_page_texts
