#pragma once
// The page's side of the bridge, run in every frame's window before any page script. It
// gives the page the object the macOS web view gives it, window.webkit.messageHandlers.kelvora,
// whose postMessage returns a Promise, and reduces the page's value to what the bridge reads.
// It is called with the native `post(isDictionary, action, body, settle)` bound to this frame.

namespace kelvora {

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
  const PagePromise = Promise;
  const PageError = Error;
  const PageTypeError = TypeError;

  // A page object arrives as a dictionary of its own enumerable entries, as the engine's
  // structured clone makes it; arrays, null, strings, numbers, booleans and other built-ins
  // (dates, maps, wrapped primitives, functions) are not dictionaries.
  function isDictionary(value) {
    return typeof value === 'object' && value !== null && apply(objectTag, value, []) === '[object Object]';
  }

  function textEntry(dictionary, key) {
    if (!apply(isOwnEnumerable, dictionary, [key])) return undefined;
    const entry = dictionary[key];
    return typeof entry === 'string' ? apply(toWellFormed, entry, []) : undefined;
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
        const body = dictionary ? textEntry(message, 'body') : undefined;
        post(dictionary, action, body, (error, result) => {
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
