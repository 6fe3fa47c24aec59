/*
 * The status bar at the bottom of the page: one message at a time (confirmation, hint,
 * warning or error) that replaces the previous one at once. Confirmations, hints and warnings
 * hide themselves after their time; errors stay until replaced or cleared.
 *
 * Second of the page's five plain scripts. The callers own the message texts.
 */
'use strict';

const STATUS_ICONS = {
  success: '\u2705', // white heavy check mark
  info: '\u2139\uFE0F', // information source, emoji presentation
  warning: '\u26A0\uFE0F', // warning sign, emoji presentation
  error: '\u274C', // cross mark
};

const STATUS_SELF_HIDING = new Set(['success', 'info', 'warning']);

// The one pending hide timer of the bar, or null. A single handle for all messages: every new
// message cancels it first, so a timer started for an older message can never hide a newer one.
let statusTimeoutId = null;

function showStatus(message, type = 'info', duration = 3000) {
  const bar = document.getElementById('status-bar');
  const icon = document.getElementById('status-icon');
  const text = document.getElementById('status-message');
  if (!bar || !icon || !text) {
    console.error('Status bar elements not found');
    return;
  }

  if (statusTimeoutId !== null) {
    clearTimeout(statusTimeoutId);
    statusTimeoutId = null;
  }

  icon.textContent = Object.prototype.hasOwnProperty.call(STATUS_ICONS, type)
    ? STATUS_ICONS[type]
    : STATUS_ICONS.info;
  text.className = `status-message ${type}`;
  text.textContent = message;
  bar.classList.remove('hidden');

  if (STATUS_SELF_HIDING.has(type) && duration > 0) {
    statusTimeoutId = setTimeout(() => {
      statusTimeoutId = null;
      hideStatus();
    }, duration);
  }
}

function showSuccess(message, duration = 3000) {
  showStatus(message, 'success', duration);
}

function showInfo(message, duration = 3000) {
  showStatus(message, 'info', duration);
}

function showWarning(message, duration = 5000) {
  showStatus(message, 'warning', duration);
}

function showError(message) {
  showStatus(message, 'error', 0);
}

// Leaves a pending timer alone: it can only hide this bar again.
function hideStatus() {
  const bar = document.getElementById('status-bar');
  if (bar) {
    bar.classList.add('hidden');
  }
}

function clearStatus() {
  hideStatus();
}
