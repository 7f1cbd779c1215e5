// Files for the page: native pickers modal on the main window, and reading and writing
// through the handles they grant. Each request from the web-process extension gets exactly
// one reply: at once, or when its dialog ends. Bytes never travel in the messages: the page
// reads a descriptor of the file and writes into one of a temporary file beside it, which
// replaces the file only when the page closes its writer.
#include "core/base/app_origin.h"
#include "core/base/gobject_ptr.h"
#include "core/files/file_errors.h"
#include "core/files/picker_types.h"
#include "core/webview/dialog_texts.h"
#include "core/webview/download_suggested_name.h"
#include "delegate/app_delegate.h"
#include "webview/modal_chooser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using HeldMessage = std::shared_ptr<WebKitUserMessage>;

// `fds` stays null when encodeFileReply hands back no descriptor list; otherwise the message takes
// its own reference to the list and `owned` drops this one on return.
void reply(const HeldMessage& message, FileReply answer) {
  GUnixFDList* fds = nullptr;
  GVariant* parameters = encodeFileReply(answer, &fds);
  g_autoptr(GUnixFDList) owned = fds;
  webkit_user_message_send_reply(
      message.get(), webkit_user_message_new_with_fd_list(fileReplyName, parameters, fds));
}

void replyError(const HeldMessage& message, int code, FileAccess access, const char* what) {
  FileError error = fileErrorFromErrno(code, access, what);
  reply(message, FileReply::failure(std::move(error.name), std::move(error.message)));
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

// Gives nothing both for a name outside the table, such as a handle's token, and for a folder the
// desktop does not define: the loop then runs out without another match.
std::optional<std::filesystem::path> wellKnownFolder(const std::string& name) {
  static const std::pair<const char*, GUserDirectory> folders[] = {
      {"desktop", G_USER_DIRECTORY_DESKTOP},    {"documents", G_USER_DIRECTORY_DOCUMENTS},
      {"downloads", G_USER_DIRECTORY_DOWNLOAD}, {"music", G_USER_DIRECTORY_MUSIC},
      {"pictures", G_USER_DIRECTORY_PICTURES},  {"videos", G_USER_DIRECTORY_VIDEOS}};
  for (const auto& [known, directory] : folders)
    if (name == known) {
      const char* path = g_get_user_special_dir(directory);
      if (path) return std::filesystem::path(path);
    }
  return std::nullopt;
}

// The filter passes a file that matches any of the type's MIME types or suffixes. Its label is the
// description or, without one, the extensions: a type accepting ".jpg" and ".jpeg" is labelled
// ".jpg, .jpeg".
GObjectPtr<GtkFileFilter> filterFor(const PickerType& type) {
  GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
  std::string name = type.description;
  for (const auto& [mime, extensions] : type.accept) {
    gtk_file_filter_add_mime_type(filter.get(), mime.c_str());
    for (const std::string& extension : extensions) {
      // A bare "." would become an empty suffix below, and "png" would lose its first letter and
      // match "ng".
      if (extension.size() < 2 || extension[0] != '.')
        continue;  // the page script let none through
      gtk_file_filter_add_suffix(filter.get(), extension.c_str() + 1);  // without its dot
      if (type.description.empty()) name += (name.empty() ? "" : ", ") + extension;
    }
  }
  if (!name.empty()) gtk_file_filter_set_name(filter.get(), name.c_str());
  return filter;
}

}  // namespace

// TRUE claims the message, also when the request is refused; FALSE leaves messages of other names
// to other handlers.
gboolean AppDelegate::didReceiveFileRequest(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), fileRequestName) != 0) return FALSE;
  // The reference outlives this call: a picker replies only when its dialog ends, and the last
  // copy of `held` releases the message.
  HeldMessage held(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
  auto request = decodeFileRequest(webkit_user_message_get_parameters(message));
  if (!request) {
    reply(held, FileReply::failure("TypeError", "invalid request"));
    return TRUE;
  }
  // The extension let only the app's own main frame through; checked again on its facts.
  if (!request->fromMainFrame || !request->frameUrl || !isAppOriginURL(*request->frameUrl, port_)) {
    reply(held, FileReply::failure("NotAllowedError",
                                   "File access is allowed only to the app's own page."));
    return TRUE;
  }
  answerFileRequest(std::move(*request), held);
  return TRUE;
}

// Dispatches by what an operation needs: pickers and the launch list need no token, close and
// abort look up a writer, and the rest need a granted file. That file is looked up first, so an
// unknown operation with an unknown token gets NotFoundError, not NotSupportedError.
void AppDelegate::answerFileRequest(FileRequest request, const HeldMessage& message) {
  // Refers into `request`, so it must not be read once the request is moved into showFilePicker.
  const std::string& op = request.operation;
  if (op == file_ops::kOpenPicker || op == file_ops::kSavePicker)
    return showFilePicker(std::move(request), message);

  if (op == file_ops::kTakeLaunch) {
    // From here on openLaunchFiles sends new files straight to the page. Those that waited go out
    // with this reply, and the exchange empties the list so that a second request does not get
    // them again.
    launchConsumerSet_ = true;
    FileReply answer;
    answer.handles = std::exchange(pendingLaunch_, {});
    return reply(message, std::move(answer));
  }
  if (op == file_ops::kCloseWritable || op == file_ops::kAbortWritable) {
    auto writer = fileWriters_.find(request.writable);
    if (writer == fileWriters_.end())
      return reply(message,
                   FileReply::failure("InvalidStateError", "The stream is already closed."));
    // Taken out of the table before the commit, so the writer is finished even if the commit
    // fails: a second close with the same token gets InvalidStateError.
    ReplacementFile replacement = std::move(writer->second);
    fileWriters_.erase(writer);
    if (op == file_ops::kAbortWritable) return reply(message, FileReply());
    if (int error = replacement.commit(); error != 0)
      return replyError(message, error, FileAccess::Write, "close");
    return reply(message, FileReply());
  }

  // The page names a file by its token; the path stays on this side, as pickerEnded or
  // openLaunchFiles granted it.
  auto path = fileHandles_.find(request.token);
  if (!path) return reply(message, FileReply::failure("NotFoundError", "No such file was picked."));
  if (op == file_ops::kRead) {
    // O_NONBLOCK keeps the open of a named pipe without a writer from blocking this thread; the
    // regular-file check below then turns the pipe away.
    UniqueFd fd(open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0)
      return replyError(message, errno, FileAccess::Read, "open");
    if (!S_ISREG(info.st_mode))
      return replyError(message, S_ISDIR(info.st_mode) ? EISDIR : EINVAL, FileAccess::Read, "open");
    FileReply answer;
    answer.fd = dup(fd.get());
    answer.size = static_cast<std::uint64_t>(info.st_size);
    // Milliseconds since the epoch: 5 s and 250000000 ns give 5 * 1000 + 250 = 5250. The cast
    // comes first so that the product is computed in 64 bits.
    answer.lastModified =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    answer.type = mimeTypeOf(path->filename().string());
    return reply(message, std::move(answer));
  }
  if (op == file_ops::kCreateWritable) {
    auto made = ReplacementFile::create(*path, request.keepExistingData);
    if (auto* error = std::get_if<int>(&made))
      return replyError(message, *error, FileAccess::Write, "create");
    auto& replacement = std::get<ReplacementFile>(made);
    FileReply answer;
    struct stat info {};
    answer.size =
        fstat(replacement.fd(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    answer.fd = dup(replacement.fd());
    answer.writable = newRandomToken();
    // Moved last, after its descriptor has been read and duplicated. The writer then waits under
    // its token until close, abort or pageGone.
    fileWriters_.emplace(answer.writable, std::move(replacement));
    return reply(message, std::move(answer));
  }
  reply(message, FileReply::failure("NotSupportedError", "unknown operation"));
}

void AppDelegate::showFilePicker(FileRequest request, const HeldMessage& message) {
  // As browsers: a picker needs the user's gesture, and one at a time.
  if (!request.userActivation)
    return reply(message,
                 FileReply::failure("NotAllowedError",
                                    "Must be handling a user gesture to show a file picker."));
  if (pickerShowing_)
    return reply(message, FileReply::failure("NotAllowedError", "File picker already active."));

  const bool save = request.operation == file_ops::kSavePicker;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      save ? dialog_texts::kSaveFileTitle : dialog_texts::kOpenFileTitle, window(),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? dialog_texts::kSaveButton : dialog_texts::kOpenButton, dialog_texts::kCancelButton);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
  for (const PickerType& type : request.types)
    gtk_file_chooser_add_filter(chooser, filterFor(type).get());
  // Without any types the page's wish to leave out "all files" is not followed; the dialog would
  // otherwise have no filter.
  if (!request.excludeAcceptAllOption || request.types.empty()) {
    GObjectPtr<GtkFileFilter> all(gtk_file_filter_new());
    gtk_file_filter_add_pattern(all.get(), "*");
    gtk_file_filter_set_name(all.get(), dialog_texts::kAllFilesFilter);
    gtk_file_chooser_add_filter(chooser, all.get());
  }

  StartFolderChoices choices;
  // `startIn` may be a handle's token or a folder name such as "music"; both lookups run, and the
  // one that does not fit gives nothing.
  choices.fileAtHand = fileHandles_.find(request.startIn);
  choices.namedFolder = wellKnownFolder(request.startIn);
  choices.lastPicked = fileHandles_.lastFolder();
  startChooserWhereTheUserWorks(chooser, std::move(choices));
  // As for downloads: the page's suggestion is a plain name in the folder the dialog shows.
  if (const std::string name = safeSuggestedName(request.suggestedName); save && !name.empty())
    gtk_file_chooser_set_current_name(chooser, name.c_str());

  // Set only once every refusal is behind: pickerEnded is what clears it, so returning early after
  // this line would block later pickers.
  pickerShowing_ = true;
  auto asked = std::make_shared<FileRequest>(std::move(request));
  runModalChooser(
      dialog, window(), web(),
      [owner = weak_from_this(), asked, message](GtkFileChooser* chooser, bool accepted) {
        // An open picker hands out only the kinds it offered, whatever the dialog let through.
        std::vector<std::string> paths;
        if (accepted)
          paths = chosenLocalPaths(chooser, [&](std::string_view name, std::string_view type) {
            return asked->operation == file_ops::kSavePicker ||
                   isAcceptedByPicker(name, type, asked->types, asked->excludeAcceptAllOption);
          });
        // The delegate may be gone by the time the dialog ends; the message still needs its one
        // reply, which is then sent from here.
        if (auto self = owner.lock()) return self->pickerEnded(paths, message);
        reply(message, FileReply::failure("AbortError", "The user aborted a request."));
      });
}

void AppDelegate::pickerEnded(const std::vector<std::string>& paths, const HeldMessage& message) {
  // Cleared before the early return, or one cancelled dialog would make later pickers fail as
  // already active.
  pickerShowing_ = false;
  // Empty after a cancel, but also when no accepted item had a local path and an offered kind.
  if (paths.empty())
    return reply(message, FileReply::failure("AbortError", "The user aborted a request."));
  FileReply answer;
  for (const std::string& path : paths) {
    answer.handles.push_back({fileHandles_.grant(path), baseName(path)});
    fileHandles_.picked(path);
  }
  reply(message, std::move(answer));
}

void AppDelegate::openLaunchFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Made absolute against the working folder: from /home/u, "docs/../a.txt" becomes
    // "/home/u/a.txt".
    g_autofree char* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    pendingLaunch_.push_back({fileHandles_.grant(absolute), baseName(absolute)});
    fileHandles_.picked(absolute);
  }
  if (launchConsumerSet_) sendLaunchFiles();
}

void AppDelegate::sendLaunchFiles() {
  if (!web() || pendingLaunch_.empty()) return;
  // The list is emptied before the send, so a further launch while this message is under way does
  // not send the same files again.
  auto* handles = new std::vector<GrantedHandle>(std::exchange(pendingLaunch_, {}));
  struct Sent {
    std::weak_ptr<AppDelegate> owner;
    std::unique_ptr<std::vector<GrantedHandle>> handles;
  };
  webkit_web_view_send_message_to_page(
      web(), webkit_user_message_new(launchFilesName, encodeGrantedHandles(*handles)), nullptr,
      +[](GObject* web, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        g_autoptr(WebKitUserMessage) answer =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(web), result, nullptr);
        // Stays FALSE when the send failed or the answer has another shape, so both count as
        // undelivered.
        gboolean delivered = FALSE;
        GVariant* parameters = answer ? webkit_user_message_get_parameters(answer) : nullptr;
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
          g_variant_get(parameters, "(b)", &delivered);
        auto owner = sent->owner.lock();
        if (delivered || !owner) return;
        // The document went away meanwhile: the next one's consumer takes them.
        owner->launchConsumerSet_ = false;
        // Put ahead of the files already waiting: an undelivered a.txt goes before a waiting
        // b.txt.
        owner->pendingLaunch_.insert(owner->pendingLaunch_.begin(), sent->handles->begin(),
                                     sent->handles->end());
      },
      new Sent{weak_from_this(), std::unique_ptr<std::vector<GrantedHandle>>(handles)});
}

// Clearing the table drops the unfinished replacements. Granted tokens and waiting launch files
// are kept, and an open picker still ends through its own dialog.
void AppDelegate::pageGone() {
  fileWriters_.clear();
  launchConsumerSet_ = false;
}

void AppDelegate::watchFileAccess() {
  // A new document in the main frame, or the web process gone: the old document's writers
  // are dropped (their temporary files removed, the files untouched), and launches wait for
  // the new document's consumer.
  connect(web(), "load-changed",
          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            // Committed, not started: a load that fails before it commits leaves the old document
            // and its writers in place.
            if (event == WEBKIT_LOAD_COMMITTED) static_cast<AppDelegate*>(self)->pageGone();
          }));
  connect(web(), "web-process-terminated",
          G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
            static_cast<AppDelegate*>(self)->pageGone();
          }));
}

}  // namespace kelvora
