// The account pair of string tables lives with the account screens.
export { accountEn, accountZh } from "../../account/strings";
