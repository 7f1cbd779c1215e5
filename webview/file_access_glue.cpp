// Files for the page: native pickers modal on the main window, and reading and writing
// through the handles they grant. Each request from the web-process extension gets exactly
// one reply: at once, or when its dialog ends. Bytes never travel in the messages: the page
// reads a descriptor of the file and writes into one of a temporary file beside it, which
// replaces the file only when the page closes its writer.
#include "core/base/app_origin.h"
#include "core/base/gobject_ptr.h"
#include "core/files/file_errors.h"
#include "core/files/picker_types.h"
#include "core/files/start_folder.h"
#include "core/webview/dialog_texts.h"
#include "delegate/app_delegate.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using HeldMessage = std::shared_ptr<WebKitUserMessage>;

void reply(const HeldMessage& message, FileReply answer) {
  GUnixFDList* fds = nullptr;
  GVariant* parameters = encodeFileReply(answer, &fds);
  g_autoptr(GUnixFDList) owned = fds;
  webkit_user_message_send_reply(message.get(), webkit_user_message_new_with_fd_list(fileReplyName, parameters, fds));
}

void replyError(const HeldMessage& message, int code, FileAccess access, const char* what) {
  FileError error = fileErrorFromErrno(code, access, what);
  reply(message, FileReply::failure(std::move(error.name), std::move(error.message)));
}

std::string newWriterName() {
  unsigned char bits[16];
  for (std::size_t got = 0; got < sizeof bits;) {
    const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string name;
  for (unsigned char byte : bits) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    name += pair;
  }
  return name;
}

std::string baseName(const std::string& path) {
  g_autofree char* name = g_path_get_basename(path.c_str());
  return name;
}

// The MIME type a browser gives a file of this name; "" when the name says nothing.
std::string mimeTypeOf(const std::string& name) {
  // By name alone GIO calls every guess uncertain; an unknown name gives the unknown type.
  g_autofree char* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
  if (!type || g_content_type_is_unknown(type)) return {};
  g_autofree char* mime = g_content_type_get_mime_type(type);
  return mime ? mime : "";
}

std::optional<std::filesystem::path> wellKnownFolder(const std::string& name) {
  static const std::pair<const char*, GUserDirectory> folders[] = {
      {"desktop", G_USER_DIRECTORY_DESKTOP}, {"documents", G_USER_DIRECTORY_DOCUMENTS},
      {"downloads", G_USER_DIRECTORY_DOWNLOAD}, {"music", G_USER_DIRECTORY_MUSIC},
      {"pictures", G_USER_DIRECTORY_PICTURES}, {"videos", G_USER_DIRECTORY_VIDEOS}};
  for (const auto& [known, directory] : folders)
    if (name == known) {
      const char* path = g_get_user_special_dir(directory);
      if (path) return std::filesystem::path(path);
    }
  return std::nullopt;
}

// What a picker keeps until it ends.
struct Picker {
  std::weak_ptr<AppDelegate> owner;
  FileRequest request;
  HeldMessage message;
  GObjectPtr<GtkFileChooserNative> chooser;
  GtkWindow* window = nullptr;  // not owned; watched through windowGone
  gulong windowGone = 0;
};

GObjectPtr<GtkFileFilter> filterFor(const PickerType& type) {
  GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
  std::string name = type.description;
  for (const auto& [mime, extensions] : type.accept) {
    gtk_file_filter_add_mime_type(filter.get(), mime.c_str());
    for (const std::string& extension : extensions) {
      gtk_file_filter_add_suffix(filter.get(), extension.c_str() + 1);  // without its dot
      if (type.description.empty()) name += (name.empty() ? "" : ", ") + extension;
    }
  }
  if (!name.empty()) gtk_file_filter_set_name(filter.get(), name.c_str());
  return filter;
}

// The chosen files' paths; in an open picker only those of the kinds it offered (GTK's
// filter only hides files: a typed path passes it).
std::vector<std::string> chosenPaths(GtkFileChooser* chooser, const FileRequest& request) {
  std::vector<std::string> paths;
  GObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
  const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
  for (guint i = 0; i < count; ++i) {
    GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
    g_autofree char* path = g_file_get_path(file.get());
    if (!path) continue;
    if (request.operation == file_ops::kOpenPicker) {
      GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                   G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
      const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
      if (!isAcceptedByPicker(baseName(path), type ? type : "", request.types, request.excludeAcceptAllOption))
        continue;
    }
    paths.emplace_back(path);
  }
  return paths;
}

void finishPicker(Picker* raw, bool accepted) {
  std::unique_ptr<Picker> picker(raw);
  if (picker->window) g_signal_handler_disconnect(picker->window, picker->windowGone);
  g_signal_handlers_disconnect_by_data(picker->chooser.get(), raw);
  std::vector<std::string> paths;
  if (accepted) paths = chosenPaths(GTK_FILE_CHOOSER(picker->chooser.get()), picker->request);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(picker->chooser.get()));
  if (auto owner = picker->owner.lock()) {
    owner->pickerEnded(paths, picker->message);
  } else {
    reply(picker->message, FileReply::failure("AbortError", "The user aborted a request."));
  }
}

}  // namespace

gboolean AppDelegate::didReceiveFileRequest(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), fileRequestName) != 0) return FALSE;
  HeldMessage held(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
  auto request = decodeFileRequest(webkit_user_message_get_parameters(message));
  if (!request) {
    reply(held, FileReply::failure("TypeError", "invalid request"));
    return TRUE;
  }
  // The extension let only the app's own main frame through; checked again on its facts.
  if (!request->fromMainFrame || !request->frameUrl || !isAppOriginURL(*request->frameUrl, port_)) {
    reply(held, FileReply::failure("NotAllowedError", "File access is allowed only to the app's own page."));
    return TRUE;
  }
  answerFileRequest(std::move(*request), std::move(held));
  return TRUE;
}

void AppDelegate::answerFileRequest(FileRequest request, HeldMessage message) {
  const std::string& op = request.operation;
  if (op == file_ops::kOpenPicker || op == file_ops::kSavePicker) return showFilePicker(std::move(request), message);

  if (op == file_ops::kTakeLaunch) {
    launchConsumerSet_ = true;
    FileReply answer;
    answer.handles = std::exchange(pendingLaunch_, {});
    return reply(message, std::move(answer));
  }
  if (op == file_ops::kCloseWritable || op == file_ops::kAbortWritable) {
    auto writer = fileWriters_.find(request.writable);
    if (writer == fileWriters_.end())
      return reply(message, FileReply::failure("InvalidStateError", "The stream is already closed."));
    ReplacementFile replacement = std::move(writer->second);
    fileWriters_.erase(writer);
    if (op == file_ops::kAbortWritable) return reply(message, FileReply());
    if (int error = replacement.commit(); error != 0) return replyError(message, error, FileAccess::Write, "close");
    return reply(message, FileReply());
  }

  auto path = fileHandles_.find(request.token);
  if (!path) return reply(message, FileReply::failure("NotFoundError", "No such file was picked."));
  if (op == file_ops::kRead) {
    UniqueFd fd(open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) return replyError(message, errno, FileAccess::Read, "open");
    if (!S_ISREG(info.st_mode)) return replyError(message, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, FileAccess::Read, "open");
    FileReply answer;
    answer.fd = dup(fd.get());
    answer.size = static_cast<std::uint64_t>(info.st_size);
    answer.lastModified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    answer.type = mimeTypeOf(path->filename().string());
    return reply(message, std::move(answer));
  }
  if (op == file_ops::kCreateWritable) {
    auto made = ReplacementFile::create(*path, request.keepExistingData);
    if (auto* error = std::get_if<int>(&made)) return replyError(message, *error, FileAccess::Write, "create");
    auto& replacement = std::get<ReplacementFile>(made);
    FileReply answer;
    struct stat info {};
    answer.size = fstat(replacement.fd(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    answer.fd = dup(replacement.fd());
    answer.writable = newWriterName();
    fileWriters_.emplace(answer.writable, std::move(replacement));
    return reply(message, std::move(answer));
  }
  reply(message, FileReply::failure("NotSupportedError", "unknown operation"));
}

void AppDelegate::showFilePicker(FileRequest request, HeldMessage message) {
  // As browsers: a picker needs the user's gesture, and one at a time.
  if (!request.userActivation)
    return reply(message,
                 FileReply::failure("NotAllowedError", "Must be handling a user gesture to show a file picker."));
  if (pickerShowing_) return reply(message, FileReply::failure("NotAllowedError", "File picker already active."));

  const bool save = request.operation == file_ops::kSavePicker;
  auto* picker = new Picker;
  picker->owner = weak_from_this();
  picker->request = std::move(request);
  picker->message = std::move(message);
  const FileRequest& asked = picker->request;
  picker->chooser.reset(gtk_file_chooser_native_new(
      save ? dialog_texts::kSaveFileTitle : dialog_texts::kOpenFileTitle, window(),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? dialog_texts::kSaveButton : dialog_texts::kOpenButton, dialog_texts::kCancelButton));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(picker->chooser.get());
  gtk_file_chooser_set_select_multiple(chooser, !save && asked.multiple);
  for (const PickerType& type : asked.types) gtk_file_chooser_add_filter(chooser, filterFor(type).get());
  if (!asked.excludeAcceptAllOption || asked.types.empty()) {
    GObjectPtr<GtkFileFilter> all(gtk_file_filter_new());
    gtk_file_filter_add_pattern(all.get(), "*");
    gtk_file_filter_set_name(all.get(), dialog_texts::kAllFilesFilter);
    gtk_file_chooser_add_filter(chooser, all.get());
  }

  StartFolderChoices choices;
  choices.fileAtHand = fileHandles_.find(asked.startIn);
  choices.namedFolder = wellKnownFolder(asked.startIn);
  choices.lastPicked = fileHandles_.lastFolder();
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) choices.documents = documents;
  choices.home = g_get_home_dir();
  if (auto folder = pickerStartFolder(choices)) {
    GObjectPtr<GFile> start(g_file_new_for_path(folder->c_str()));
    gtk_file_chooser_set_current_folder(chooser, start.get(), nullptr);
  }
  if (save && !asked.suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, asked.suggestedName.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  picker->window = window();
  if (picker->window)
    picker->windowGone = g_signal_connect(picker->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer picker) {
                                            finishPicker(static_cast<Picker*>(picker), false);
                                          }),
                                          picker);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer picker) {
                     finishPicker(static_cast<Picker*>(picker), response == GTK_RESPONSE_ACCEPT);
                   }),
                   picker);
  pickerShowing_ = true;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void AppDelegate::pickerEnded(const std::vector<std::string>& paths, const HeldMessage& message) {
  pickerShowing_ = false;
  if (paths.empty()) return reply(message, FileReply::failure("AbortError", "The user aborted a request."));
  FileReply answer;
  for (const std::string& path : paths) {
    answer.handles.push_back({fileHandles_.grant(path), baseName(path)});
    fileHandles_.picked(path);
  }
  reply(message, std::move(answer));
}

void AppDelegate::openLaunchFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    g_autofree char* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    pendingLaunch_.push_back({fileHandles_.grant(absolute), baseName(absolute)});
    fileHandles_.picked(absolute);
  }
  if (launchConsumerSet_) sendLaunchFiles();
}

void AppDelegate::sendLaunchFiles() {
  if (!web_ || pendingLaunch_.empty()) return;
  auto* handles = new std::vector<GrantedHandle>(std::exchange(pendingLaunch_, {}));
  struct Sent {
    std::weak_ptr<AppDelegate> owner;
    std::unique_ptr<std::vector<GrantedHandle>> handles;
  };
  webkit_web_view_send_message_to_page(
      web_, webkit_user_message_new(launchFilesName, encodeGrantedHandles(*handles)), nullptr,
      +[](GObject* web, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        g_autoptr(WebKitUserMessage) answer =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(web), result, nullptr);
        gboolean delivered = FALSE;
        GVariant* parameters = answer ? webkit_user_message_get_parameters(answer) : nullptr;
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
          g_variant_get(parameters, "(b)", &delivered);
        auto owner = sent->owner.lock();
        if (delivered || !owner) return;
        // The document went away meanwhile: the next one's consumer takes them.
        owner->launchConsumerSet_ = false;
        owner->pendingLaunch_.insert(owner->pendingLaunch_.begin(), sent->handles->begin(), sent->handles->end());
      },
      new Sent{weak_from_this(), std::unique_ptr<std::vector<GrantedHandle>>(handles)});
}

void AppDelegate::pageGone() {
  fileWriters_.clear();
  launchConsumerSet_ = false;
}

void AppDelegate::watchFileAccess() {
  // A new document in the main frame, or the web process gone: the old document's writers
  // are dropped (their temporary files removed, the files untouched), and launches wait for
  // the new document's consumer.
  g_signal_connect(web_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<AppDelegate*>(self)->pageGone();
                   }),
                   this);
  g_signal_connect(web_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     static_cast<AppDelegate*>(self)->pageGone();
                   }),
                   this);
}

}  // namespace kelvora
