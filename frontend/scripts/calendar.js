/*
 * Month calendar of the rates card: shows and picks the rate date (click) and the reference
 * date (double-click). Third of the page's four plain scripts; filled in later, together with
 * styles/calendar.css.
 */
