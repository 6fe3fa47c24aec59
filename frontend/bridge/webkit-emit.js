// Tells the page's listeners of an event of the program: the body of a
// function whose argument `name` is the event's name. An event that comes
// before the bridge is there is dropped.
return window.__zentoraEmit ? window.__zentoraEmit(name) : false;
