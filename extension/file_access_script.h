/*
 * Builds, as a C++ string, a JavaScript function that installs file pickers, handles, a writable
 * stream class and a launch queue on the global object. Pickers and launches produce handles, and
 * a WeakMap ties each handle to its token and name. Reading or opening a writer looks the token up
 * and passes it to ask, which turns the native settle callback into a promise. Writer calls become
 * chunks for the stream's sink, which tracks position, size and completion in one state object.
 * Closing, aborting or a failed write all end in finish, which acts once per stream.
 */
#pragma once
// The page's side of file access, run in every frame's window before any page script: the
// pickers, handles and writers of the File System Access API and the launch queue of the
// File Handling API, in the shape browsers give them. It is called with the native functions
// bound to this frame:
//   request(operation, token, writable, suggestedName, startIn, flags, types, settle)
//     settle(errorName, errorMessage, handles, file) once; `handles` as [[token, name]...],
//     `file` (read) as {buffer, lastModified, type}, or (create-writable) {writable, size};
//   writeAt(writable, position, bytes) and truncateTo(writable, size): "" or "Name\nmessage";
//   readAt(reader, position, bytes): the number of bytes read into `bytes`, or "Name\nmessage";
//   release(name): lets go of a reader's or writer's file.
// `bytes` is always a Uint8Array.
// It returns deliverLaunch(handles), which the native side calls with launched files.
// A handle's token lives only in this closure; the page sees a handle's name, never a path.

namespace kelvora {

// The raw string ends at the first closing parenthesis followed by js and a quote, so the script
// must never contain that sequence. Evaluating it yields a function, which still has to be called
// with the native functions. In getFile the buffer holds at least one byte, because a zero-length
// read would look like end of file. A string needs at most three UTF-8 bytes per UTF-16 unit,
// hence the buffer of length times three, capped at pieceSize. A 5 MiB Blob written at position 0
// goes out as 2, 2 and 1 MiB, leaving position at 5 MiB.
inline constexpr char fileAccessScript[] = R"js(
(function (request, writeAt, truncateTo, readAt, release) {
  'use strict';
  // Taken now, before any page script runs, so a page cannot bend what these objects do.
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const defineProperties = Object.defineProperties;
  const create = Object.create;
  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const PagePromise = Promise;
  const PageTypeError = TypeError;
  const PageDOMException = DOMException;
  const PageWeakMap = WeakMap;
  const weakGet = WeakMap.prototype.get;
  const weakSet = WeakMap.prototype.set;
  const weakHas = WeakMap.prototype.has;
  const PageFile = File;
  const PageBlob = Blob;
  const blobSlice = Blob.prototype.slice;
  const blobArrayBuffer = Blob.prototype.arrayBuffer;
  const blobSize = Object.getOwnPropertyDescriptor(Blob.prototype, 'size').get;
  const PageArrayBuffer = ArrayBuffer;
  const PageUint8Array = Uint8Array;
  const isView = ArrayBuffer.isView;
  const typedArray = Object.getPrototypeOf(Uint8Array.prototype);
  const viewBuffer = Object.getOwnPropertyDescriptor(typedArray, 'buffer').get;
  const viewOffset = Object.getOwnPropertyDescriptor(typedArray, 'byteOffset').get;
  const viewLength = Object.getOwnPropertyDescriptor(typedArray, 'byteLength').get;
  const subarray = Uint8Array.prototype.subarray;
  const PageDataView = DataView;
  const dataViewBuffer = Object.getOwnPropertyDescriptor(DataView.prototype, 'buffer').get;
  const dataViewOffset = Object.getOwnPropertyDescriptor(DataView.prototype, 'byteOffset').get;
  const dataViewLength = Object.getOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;
  const PageWritableStream = WritableStream;
  const getWriter = WritableStream.prototype.getWriter;
  const writerWrite = WritableStreamDefaultWriter.prototype.write;
  const writerRelease = WritableStreamDefaultWriter.prototype.releaseLock;
  const encoder = new TextEncoder();
  const encodeInto = TextEncoder.prototype.encodeInto;
  const substring = String.prototype.substring;
  const toWellFormed = String.prototype.toWellFormed;
  const push = Array.prototype.push;
  const shift = Array.prototype.shift;
  const test = RegExp.prototype.test;
  const PageFinalizationRegistry = FinalizationRegistry;
  const registryRegister = FinalizationRegistry.prototype.register;
  const registryUnregister = FinalizationRegistry.prototype.unregister;
  const toLowerCase = String.prototype.toLowerCase;
  const startsWith = String.prototype.startsWith;
  const endsWith = String.prototype.endsWith;
  const activation = (() => {
    const owner = Object.getOwnPropertyDescriptor(Navigator.prototype, 'userActivation');
    const state = typeof UserActivation === 'function'
      ? Object.getOwnPropertyDescriptor(UserActivation.prototype, 'isActive') : undefined;
    if (!owner || !state) return () => false;
    const userActivation = apply(owner.get, navigator, []);
    return () => apply(state.get, userActivation, []);
  })();
  const pieceSize = 4 << 20;
  // A Blob's bytes come back from the engine's network process a slice at a time, each a new
  // buffer that is garbage once written: 2 MiB slices came back no slower than bigger ones
  // and leave half the garbage per step.
  const blobSliceSize = 2 << 20;
  const kMultiple = 1, kExcludeAcceptAll = 2, kKeepExistingData = 4, kUserActivation = 8;

  const tokens = new PageWeakMap();     // handle → [token, name]
  const writables = new PageWeakMap();  // stream → its sink's state
  const secret = {};

  function fail(name, message) { return new PageDOMException(message, name); }
  function rejected(error) { return new PagePromise((resolve, reject) => reject(error)); }
  function resolved(value) { return new PagePromise(resolve => resolve(value)); }
  function illegal() { throw new PageTypeError('Illegal constructor'); }
  function wellFormed(text) { return apply(toWellFormed, `${text}`, []); }

  // One call of the app; resolves with (handles, file) or rejects with the DOMException.
  function ask(operation, token, writable, suggestedName, startIn, flags, types) {
    return new PagePromise((resolve, reject) => {
      request(operation, token, writable, suggestedName, startIn, flags, types, (name, message, handles, file) => {
        if (name) reject(fail(name, message));
        else resolve([handles, file]);
      });
    });
  }

  function tokenOf(handle, what) {
    if (typeof handle !== 'object' || handle === null || !apply(weakHas, tokens, [handle]))
      throw new PageTypeError(`Failed to execute '${what}': parameter is not of type 'FileSystemHandle'.`);
    return apply(weakGet, tokens, [handle]);
  }

  // -- handles ---------------------------------------------------------------------------
  const FileSystemHandle = function FileSystemHandle() { illegal(); };
  const FileSystemFileHandle = function FileSystemFileHandle() { illegal(); };
  FileSystemFileHandle.prototype = create(FileSystemHandle.prototype);
  defineProperty(FileSystemFileHandle.prototype, 'constructor',
                 { value: FileSystemFileHandle, writable: true, configurable: true });

  function members(target, methods, tag) {
    for (const key in methods)
      defineProperty(target, key, { value: methods[key], writable: true, enumerable: true, configurable: true });
    defineProperty(target, Symbol.toStringTag, { value: tag, configurable: true });
  }
  function getter(target, key, get) {
    defineProperty(target, key, { get, enumerable: true, configurable: true });
  }

  members(FileSystemHandle.prototype, {
    isSameEntry(other) {
      try {
        const self = tokenOf(this, 'isSameEntry');
        if (typeof other !== 'object' || other === null || !apply(weakHas, tokens, [other]))
          return rejected(new PageTypeError("Failed to execute 'isSameEntry' on 'FileSystemHandle': parameter 1 is not of type 'FileSystemHandle'."));
        return resolved(apply(weakGet, tokens, [other])[0] === self[0]);
      } catch (error) { return rejected(error); }
    },
    // Every handle names a file the user picked in this run: granted, for reading and writing.
    queryPermission(descriptor) {
      try { tokenOf(this, 'queryPermission'); } catch (error) { return rejected(error); }
      return resolved('granted');
    },
    requestPermission(descriptor) {
      try { tokenOf(this, 'requestPermission'); } catch (error) { return rejected(error); }
      return resolved('granted');
    },
  }, 'FileSystemHandle');
  getter(FileSystemHandle.prototype, 'kind', function () { tokenOf(this, 'kind'); return 'file'; });
  getter(FileSystemHandle.prototype, 'name', function () { return tokenOf(this, 'name')[1]; });

  function handleFor(token, name) {
    const handle = create(FileSystemFileHandle.prototype);
    apply(weakSet, tokens, [handle, freeze([token, name])]);
    return handle;
  }

  function handlesFrom(list) {
    const handles = [];
    for (const [token, name] of list) apply(push, handles, [handleFor(token, name)]);
    return handles;
  }

  members(FileSystemFileHandle.prototype, {
    getFile() {
      let token;
      try { token = tokenOf(this, 'getFile')[0]; } catch (error) { return rejected(error); }
      const [, fileName] = apply(weakGet, tokens, [this]);
      return apply(PagePromise.prototype.then, ask('read', token, '', '', '', 0, []), [([, file]) => {
        // Piece by piece into one reused buffer; each piece becomes a Blob, whose bytes the
        // engine keeps outside this process, and the File is made of those.
        const parts = [];
        const buffer = new PageUint8Array(Math.max(1, Math.min(file.size, pieceSize)));
        try {
          for (let at = 0; ;) {
            const got = readAt(file.reader, at, buffer);
            if (typeof got === 'string') check(got);
            if (got === 0) break;
            apply(push, parts, [new PageBlob([apply(subarray, buffer, [0, got])])]);
            at += got;
          }
        } finally {
          release(file.reader);
        }
        return new PageFile(parts, fileName, { type: file.type, lastModified: file.lastModified });
      }]);
    },
    createWritable(options) {
      let token;
      try { token = tokenOf(this, 'createWritable')[0]; } catch (error) { return rejected(error); }
      const keep = options !== undefined && options !== null && !!options.keepExistingData;
      return apply(PagePromise.prototype.then, ask('create-writable', token, '', '', '', keep ? kKeepExistingData : 0, []),
                   [([, file]) => new FileSystemWritableFileStream(secret, file.writable, file.size)]);
    },
  }, 'FileSystemFileHandle');

  // -- writers ---------------------------------------------------------------------------
  function check(result) {
    if (result === '') return;
    const at = result.indexOf('\n');
    throw fail(apply(substring, result, [0, at]), apply(substring, result, [at + 1]));
  }

  function position(value, what) {
    const number = +value;
    if (!(number >= 0) || number === Infinity)
      throw new PageTypeError(`Failed to execute 'write' on 'FileSystemWritableFileStream': Invalid ${what}.`);
    return Math.floor(number);
  }

  // Writes `data` at the state's position and moves it on. A string goes as UTF-8 in pieces
  // of one reused buffer; a Blob in slices; bytes as they are.
  async function writeData(state, data) {
    if (typeof data === 'string') {
      const text = wellFormed(data);
      const buffer = new PageUint8Array(Math.min(text.length * 3, pieceSize));
      for (let at = 0; at < text.length;) {
        const progress = apply(encodeInto, encoder, [at === 0 ? text : apply(substring, text, [at]), buffer]);
        writeBytes(state, new PageUint8Array(apply(viewBuffer, buffer, []), 0, progress.written));
        at += progress.read;
      }
      return;
    }
    if (data instanceof PageBlob) {
      const size = apply(blobSize, data, []);
      for (let at = 0; at < size; at += blobSliceSize) {
        const piece = await apply(blobArrayBuffer, apply(blobSlice, data, [at, Math.min(size, at + blobSliceSize)]), []);
        writeBytes(state, new PageUint8Array(piece));
      }
      return;
    }
    if (data instanceof PageArrayBuffer) return writeBytes(state, new PageUint8Array(data));
    if (data instanceof PageDataView)
      return writeBytes(state, new PageUint8Array(apply(dataViewBuffer, data, []), apply(dataViewOffset, data, []),
                                                  apply(dataViewLength, data, [])));
    if (isView(data))
      return writeBytes(state, new PageUint8Array(apply(viewBuffer, data, []), apply(viewOffset, data, []),
                                                  apply(viewLength, data, [])));
    throw new PageTypeError("Failed to execute 'write' on 'FileSystemWritableFileStream': The provided value is not of type '(ArrayBuffer or ArrayBufferView or Blob or USVString or WriteParams)'.");
  }

  // `bytes`: a Uint8Array.
  function writeBytes(state, bytes) {
    check(writeAt(state.writable, state.position, bytes));
    state.position += apply(viewLength, bytes, []);
    if (state.position > state.size) state.size = state.position;
  }

  // Streams dropped unclosed give their temporary file back.
  const dropped = new PageFinalizationRegistry(writable => {
    request('abort-writable', '', writable, '', '', 0, [], () => {});
    release(writable);
  });

  function finish(state, operation) {
    if (state.done) return resolved();
    state.done = true;
    apply(registryUnregister, dropped, [state]);
    release(state.writable);
    return ask(operation, '', state.writable, '', '', 0, []);
  }

  function sinkFor(state) {
    return {
      async write(chunk) {
        try {
          if (typeof chunk === 'object' && chunk !== null && !(chunk instanceof PageBlob) &&
              !(chunk instanceof PageArrayBuffer) && !isView(chunk) && 'type' in chunk) {
            const type = chunk.type;
            if (type === 'write') {
              if (chunk.position !== undefined && chunk.position !== null) state.position = position(chunk.position, 'position');
              if (chunk.data === undefined || chunk.data === null)
                throw fail('SyntaxError', 'Invalid params passed. write requires a non-null data');
              return await writeData(state, chunk.data);
            }
            if (type === 'seek') {
              if (chunk.position === undefined || chunk.position === null)
                throw fail('SyntaxError', 'Invalid params passed. seek requires a position argument');
              state.position = position(chunk.position, 'position');
              return;
            }
            if (type === 'truncate') {
              if (chunk.size === undefined || chunk.size === null)
                throw fail('SyntaxError', 'Invalid params passed. truncate requires a size argument');
              const size = position(chunk.size, 'size');
              check(truncateTo(state.writable, size));
              state.size = size;
              if (state.position > size) state.position = size;
              return;
            }
            throw new PageTypeError(`Failed to execute 'write' on 'FileSystemWritableFileStream': The provided value '${type}' is not a valid enum value of type WriteCommandType.`);
          }
          return await writeData(state, chunk);
        } catch (error) {
          // A failed write ends the stream, and the file stays as it was.
          finish(state, 'abort-writable').catch(() => {});
          throw error;
        }
      },
      close() { return finish(state, 'close-writable'); },
      abort() { return finish(state, 'abort-writable'); },
    };
  }

  class FileSystemWritableFileStream extends PageWritableStream {
    constructor(key, writable, size) {
      if (key !== secret) illegal();
      const state = { writable, position: 0, size, done: false };
      super(sinkFor(state));
      apply(weakSet, writables, [this, state]);
      apply(registryRegister, dropped, [this, writable, state]);
    }
    write(data) { return written(this, data, 'write'); }
    seek(position) { return written(this, { type: 'seek', position }, 'seek'); }
    truncate(size) { return written(this, { type: 'truncate', size }, 'truncate'); }
  }
  defineProperty(FileSystemWritableFileStream.prototype, Symbol.toStringTag,
                 { value: 'FileSystemWritableFileStream', configurable: true });

  // As browsers do it: each call takes the stream's writer for the one chunk.
  function written(stream, chunk, what) {
    if (typeof stream !== 'object' || stream === null || !apply(weakHas, writables, [stream]))
      return rejected(new PageTypeError(`Failed to execute '${what}': Illegal invocation`));
    let writer;
    try { writer = apply(getWriter, stream, []); } catch (error) { return rejected(error); }
    const result = apply(writerWrite, writer, [chunk]);
    apply(writerRelease, writer, []);
    return result;
  }

  // -- pickers ---------------------------------------------------------------------------
  const wellKnown = ['desktop', 'documents', 'downloads', 'music', 'pictures', 'videos'];
  const mimePattern = /^[A-Za-z0-9!#$&^_.+-]+\/(\*|[A-Za-z0-9!#$&^_.+-]+)$/;
  const extensionPattern = /^\.[A-Za-z0-9+.]*$/;

  // The page's `types`, checked as browsers check them, as [[description, [[mime, [ext...]]...]]...].
  function typesOf(options, where) {
    const types = [];
    const given = options.types;
    if (given === undefined) return types;
    if (typeof given !== 'object' || given === null || typeof given[Symbol.iterator] !== 'function')
      throw new PageTypeError(`Failed to execute '${where}' on 'Window': The provided value cannot be converted to a sequence.`);
    for (const type of given) {
      if (typeof type !== 'object' || type === null)
        throw new PageTypeError(`Failed to execute '${where}' on 'Window': The provided value is not of type 'FilePickerAcceptType'.`);
      const accept = [];
      if (type.accept !== undefined) {
        if (typeof type.accept !== 'object' || type.accept === null)
          throw new PageTypeError(`Failed to execute '${where}' on 'Window': The provided value is not of type 'record<USVString, (USVString or sequence<USVString>)>'.`);
        for (const mime of Object.keys(type.accept)) {
          if (!apply(test, mimePattern, [mime]))
            throw new PageTypeError(`Failed to execute '${where}' on 'Window': Invalid type: ${mime}`);
          const value = type.accept[mime];
          const list = typeof value === 'string' ? [value] : value;
          if (typeof list !== 'object' || list === null || typeof list[Symbol.iterator] !== 'function')
            throw new PageTypeError(`Failed to execute '${where}' on 'Window': The provided value cannot be converted to a sequence.`);
          const extensions = [];
          for (const item of list) {
            const extension = wellFormed(item);
            if (!apply(startsWith, extension, ['.']))
              throw new PageTypeError(`Failed to execute '${where}' on 'Window': Extension '${extension}' must start with '.'.`);
            if (!apply(test, extensionPattern, [extension]))
              throw new PageTypeError(`Failed to execute '${where}' on 'Window': Extension '${extension}' contains invalid characters.`);
            if (apply(endsWith, extension, ['.']))
              throw new PageTypeError(`Failed to execute '${where}' on 'Window': Extension '${extension}' must not end with '.'.`);
            if (extension.length > 16)
              throw new PageTypeError(`Failed to execute '${where}' on 'Window': Extension '${extension}' cannot be longer than 16 characters.`);
            apply(push, extensions, [extension]);
          }
          apply(push, accept, [[apply(toLowerCase, mime, []), extensions]]);
        }
      }
      apply(push, types, [[type.description === undefined ? '' : wellFormed(type.description), accept]]);
    }
    return types;
  }

  function pickerArguments(options, where) {
    if (options === undefined || options === null) options = {};
    if (typeof options !== 'object')
      throw new PageTypeError(`Failed to execute '${where}' on 'Window': The provided value is not of type '${where === 'showOpenFilePicker' ? 'OpenFilePickerOptions' : 'SaveFilePickerOptions'}'.`);
    const types = typesOf(options, where);
    const excludeAcceptAll = !!options.excludeAcceptAllOption;
    if (excludeAcceptAll && types.length === 0)
      throw new PageTypeError(`Failed to execute '${where}' on 'Window': Need at least one accepted type`);
    let startIn = '';
    if (options.startIn !== undefined) {
      if (typeof options.startIn === 'object' && options.startIn !== null && apply(weakHas, tokens, [options.startIn])) {
        startIn = apply(weakGet, tokens, [options.startIn])[0];
      } else {
        const name = `${options.startIn}`;
        if (wellKnown.indexOf(name) < 0)
          throw new PageTypeError(`Failed to execute '${where}' on 'Window': The provided value '${name}' is not a valid enum value of type WellKnownDirectory.`);
        startIn = name;
      }
    }
    return { options, types, excludeAcceptAll, startIn };
  }

  function showOpenFilePicker(options) {
    let picked;
    try { picked = pickerArguments(options, 'showOpenFilePicker'); } catch (error) { return rejected(error); }
    const flags = (picked.options.multiple ? kMultiple : 0) | (picked.excludeAcceptAll ? kExcludeAcceptAll : 0) |
                  (activation() ? kUserActivation : 0);
    return apply(PagePromise.prototype.then, ask('open-picker', '', '', '', picked.startIn, flags, picked.types),
                 [([handles]) => handlesFrom(handles)]);
  }

  function showSaveFilePicker(options) {
    let picked, suggestedName = '';
    try {
      picked = pickerArguments(options, 'showSaveFilePicker');
      if (picked.options.suggestedName !== undefined && picked.options.suggestedName !== null)
        suggestedName = wellFormed(picked.options.suggestedName);
    } catch (error) { return rejected(error); }
    const flags = (picked.excludeAcceptAll ? kExcludeAcceptAll : 0) | (activation() ? kUserActivation : 0);
    return apply(PagePromise.prototype.then, ask('save-picker', '', '', suggestedName, picked.startIn, flags, picked.types),
                 [([handles]) => handleFor(handles[0][0], handles[0][1])]);
  }

  // -- launch queue ----------------------------------------------------------------------
  const LaunchParams = function LaunchParams() { illegal(); };
  const LaunchQueue = function LaunchQueue() { illegal(); };
  let consumer = null;
  const waiting = [];
  let asked = false;

  function launchParams(handles) {
    const params = create(LaunchParams.prototype);
    defineProperties(params, {
      targetURL: { value: `${location.href}`, enumerable: true },
      files: { value: freeze(handlesFrom(handles)), enumerable: true },
    });
    return params;
  }

  function flush() {
    while (consumer !== null && waiting.length > 0) {
      const params = apply(shift, waiting, []);
      try { consumer(params); } catch (error) { setTimeout(() => { throw error; }); }
    }
  }

  function deliver(handles) {
    apply(push, waiting, [launchParams(handles)]);
    flush();
  }

  members(LaunchParams.prototype, {}, 'LaunchParams');
  members(LaunchQueue.prototype, {
    setConsumer(given) {
      if (typeof given !== 'function')
        throw new PageTypeError("Failed to execute 'setConsumer' on 'LaunchQueue': parameter 1 is not of type 'Function'.");
      consumer = given;
      flush();
      // The first consumer fetches what the app was launched with; later launches come by
      // themselves.
      if (!asked) {
        asked = true;
        request('take-launch', '', '', '', '', 0, [], (name, message, handles) => {
          if (!name && handles.length > 0) deliver(handles);
        });
      }
    },
  }, 'LaunchQueue');

  const launchQueue = create(LaunchQueue.prototype);
  const methods = { showOpenFilePicker, showSaveFilePicker };
  for (const key in methods)
    defineProperty(globalThis, key, { value: methods[key], writable: true, enumerable: true, configurable: true });
  for (const [key, value] of [['FileSystemHandle', FileSystemHandle], ['FileSystemFileHandle', FileSystemFileHandle],
                              ['FileSystemWritableFileStream', FileSystemWritableFileStream],
                              ['LaunchQueue', LaunchQueue], ['LaunchParams', LaunchParams]])
    defineProperty(globalThis, key, { value, writable: true, enumerable: false, configurable: true });
  getter(globalThis, 'launchQueue', () => launchQueue);
  return deliver;
})
)js";

}  // namespace kelvora
