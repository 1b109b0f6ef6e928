// Entry of the stand-in script that page tests inject before the page loads.
import { installStandin } from './standin';

installStandin();
