export { AdminConsole } from "./AdminConsole";
