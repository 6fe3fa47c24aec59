// How a script of a test or a diagnostic runs in the page: the body of an
// async function whose argument `__zentoraArgs` is the JSON text of the
// script's arguments. The shell puts the script in place of the line that
// reads `__zentoraBody;`. The result goes back as JSON text made in the page,
// which keeps the order of an object's keys as the page has them.
const args = JSON.parse(__zentoraArgs);
const result = await (async () => {
__zentoraBody;
})();
return result === undefined ? 'null' : JSON.stringify(result);
