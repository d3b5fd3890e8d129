export { ManagerView } from "./ManagerView";
