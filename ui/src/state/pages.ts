// What the shell hands to the pages of the main window (the main page and the
// guide). Kept apart from both so that neither side imports the other.

export interface MainPageProps {
  chromeless?: boolean;
  /**
   * Draws only what the page's first render draws from its start alone
   * (the settings and the session's facts), none of what it asks for later:
   * the frame drawn into the page's document beforehand (frames.tsx).
   */
  frame?: boolean;
}
