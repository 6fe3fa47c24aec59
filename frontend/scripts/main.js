/*
 * Page start-up, the date fields with their rate previews, the conversion with its result card
 * and the About dialog. Last of the page's four plain scripts; filled in later.
 */
