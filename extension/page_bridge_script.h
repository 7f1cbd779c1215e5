/*
 * Turns each postMessage call that has an argument into one call of the native `post` and a
 * Promise that stays pending until the native side calls back. The text evaluates to a function,
 * which script_message_bridge.cpp calls once per cleared window with that window's `post`; this
 * call captures the built-ins, then defines the handler objects. A message is cut down to a
 * dictionary flag, an action and a body, and the body travels as a plain script string. Only when
 * `post` calls back into `utf8Pieces` is it encoded, piece by piece, into the native sink, and the
 * reply then comes back through the settle callback.
 */
#pragma once
// The page's side of the bridge, run in every frame's window before any page script. It
// gives the page the object the page is written against, window.webkit.messageHandlers.kelvora,
// whose postMessage returns a Promise, and reduces the page's value to what the bridge reads.
// It is called with the native `post(isDictionary, action, body, utf8Pieces, settle)` bound to
// this frame. The native side calls `utf8Pieces(body, sink)` only for a sender it accepts.

namespace kelvora {

// The outer parentheses make the text an expression whose value is the installer. `post` takes its
// arguments by position, so their order here must match the native function's. A missing or
// non-string entry is passed as undefined, and an exception from a page getter rejects the
// Promise. `utf8Pieces` allows three bytes per UTF-16 unit, capped at 1048576: a body of 400000
// three-byte characters goes out as 349525, then 50475. The sink must use a piece before
// returning, since the next one overwrites the buffer; an empty body never reaches it. Any error
// but undefined rejects, even an empty string.
inline constexpr char pageBridgeScript[] = R"js(
(function (post) {
  'use strict';
  // Taken now, before any page script runs, so a page cannot bend how its values are read
  // or what its calls return.
  const apply = Reflect.apply;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const objectTag = Object.prototype.toString;
  const isOwnEnumerable = Object.prototype.propertyIsEnumerable;
  // Engine workaround, listed in quirks/README.md.
  // WebKitGTK quirk: the engine's conversion of a page string to UTF-8 stops at the first
  // unpaired surrogate, silently shortening the text. Each one becomes U+FFFD first.
  const toWellFormed = String.prototype.toWellFormed;
  // The body is encoded by the engine's own encoder (which replaces unpaired surrogates with
  // U+FFFD as well), piece by piece into one small buffer: several times quicker on a body of
  // tens of MiB than a whole-string conversion, which first has to find fresh memory for all
  // of it.
  const encoder = new TextEncoder();
  const encodeInto = TextEncoder.prototype.encodeInto;
  const substring = String.prototype.substring;
  const PageUint8Array = Uint8Array;
  const subarray = Uint8Array.prototype.subarray;
  const min = Math.min;
  const pieceSize = 1 << 20;
  const PagePromise = Promise;
  const PageError = Error;
  const PageTypeError = TypeError;

  // A page object arrives as a dictionary of its own enumerable entries, as the engine's
  // structured clone makes it; arrays, null, strings, numbers, booleans and other built-ins
  // (dates, maps, wrapped primitives, functions) are not dictionaries.
  function isDictionary(value) {
    return typeof value === 'object' && value !== null && apply(objectTag, value, []) === '[object Object]';
  }

  function rawTextEntry(dictionary, key) {
    if (!apply(isOwnEnumerable, dictionary, [key])) return undefined;
    const entry = dictionary[key];
    return typeof entry === 'string' ? entry : undefined;
  }

  function textEntry(dictionary, key) {
    const entry = rawTextEntry(dictionary, key);
    return entry === undefined ? undefined : apply(toWellFormed, entry, []);
  }

  // Hands `text` to `sink` as UTF-8, in views of one reused buffer; stops when `sink` says
  // no. A piece always ends between two code points.
  function utf8Pieces(text, sink) {
    const buffer = new PageUint8Array(min(text.length * 3, pieceSize));
    for (let at = 0; at < text.length;) {
      const progress = apply(encodeInto, encoder, [at === 0 ? text : apply(substring, text, [at]), buffer]);
      if (!sink(apply(subarray, buffer, [0, progress.written]))) return;
      at += progress.read;
    }
  }

  function namedPrototype(name, members) {
    const prototype = create(Object.prototype);
    for (const key in members)
      defineProperty(prototype, key, { value: members[key], writable: true, enumerable: true, configurable: true });
    defineProperty(prototype, Symbol.toStringTag, { value: name, configurable: true });
    return prototype;
  }

  const handlerPrototype = namedPrototype('UserMessageHandler', {
    postMessage(message) {
      // As the engine's own handler: a missing argument is a rejected call, not a message.
      if (arguments.length === 0)
        return new PagePromise((resolve, reject) => reject(new PageTypeError('Not enough arguments')));
      return new PagePromise((resolve, reject) => {
        const dictionary = isDictionary(message);
        const action = dictionary ? textEntry(message, 'action') : undefined;
        const body = dictionary ? rawTextEntry(message, 'body') : undefined;
        post(dictionary, action, body, utf8Pieces, (error, result) => {
          if (error === undefined) resolve(result);
          else reject(new PageError(error));
        });
      });
    },
  });

  const handlers = create(namedPrototype('UserMessageHandlersNamespace', {}));
  defineProperty(handlers, 'kelvora', { value: create(handlerPrototype) });
  const namespace = create(namedPrototype('WebKitNamespace', {}));
  defineProperty(namespace, 'messageHandlers', { value: handlers, enumerable: true });

  // The app registers no handler with the engine, so the engine defines no window.webkit;
  // ours takes its place with the engine's property attributes.
  if (!('webkit' in globalThis))
    defineProperty(globalThis, 'webkit', { value: namespace, writable: false, enumerable: true, configurable: false });
})
)js";

}  // namespace kelvora
