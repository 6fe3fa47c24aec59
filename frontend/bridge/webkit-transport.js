// The bridge's transport in WebKit: the shell's script message handler, whose
// postMessage already returns a Promise of the answer.
window.webkit.messageHandlers.zentora
