// What the shell hands to the pages of the main window (the main page and the
// guide). Kept apart from both so that neither side imports the other.

export interface MainPageProps {
  chromeless?: boolean;
}
