// The market's views that a window loads when it first shows them (the
// market tab, an add-on's detail window); its stores stay in the index,
// which the shell and the manager share from the start.
export { MarketView } from "./MarketView";
export { PluginDetailPopout } from "./PluginDetailPopout";
