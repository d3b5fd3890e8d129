import { Eye, EyeOff, RefreshCw, Search, Star } from "lucide-react";

import { OptionPicker } from "../../lib";

export const TYPE_OPTIONS = ["全部", "DCTL", "LUT", "OFX", "PowerGrade", "SFX", "Apps", "3rd Party"];
export const STATUS_OPTIONS = ["全部", "未安装", "已经安装"];
export const SORT_OPTIONS = ["推荐排序", "新的", "最多下载"];

export interface MarketToolbarProps {
  searchQuery: string;
  onSearchChange(value: string): void;
  typeLabel: string;
  typeValue: string;
  onTypeChange(value: string): void;
  typeOptions?: string[];
  tagFilterLabel?: string;
  tagFilterValue?: string;
  tagFilterOptions?: string[];
  onTagFilterChange?(value: string): void;
  statusLabel: string;
  statusValue: string;
  onStatusChange(value: string): void;
  sortLabel: string;
  sortValue: string;
  onSortChange(value: string): void;
  showFavorites?: boolean;
  onToggleShowFavorites?(): void;
  hideInstalled?: boolean;
  onToggleHideInstalled?(): void;
  onRefresh?(): void;
}

export function MarketToolbar(props: MarketToolbarProps) {
  return (
    <div className="market-toolbar" role="toolbar">
      <OptionPicker
        value={props.typeValue}
        options={props.typeOptions ?? TYPE_OPTIONS}
        ariaLabel="Type"
        onChange={props.onTypeChange}
        buttonLabel={props.typeLabel}
      />
      <OptionPicker
        value={props.statusValue}
        options={STATUS_OPTIONS}
        ariaLabel="Status"
        onChange={props.onStatusChange}
        buttonLabel={props.statusLabel}
      />
      <OptionPicker
        value={props.sortValue}
        options={SORT_OPTIONS}
        ariaLabel="Sort"
        onChange={props.onSortChange}
        buttonLabel={props.sortLabel}
      />
      <label className="market-search">
        <Search size={14} aria-hidden="true" />
        <input
          type="search"
          placeholder="Search plugins..."
          aria-label="Search plugins"
          value={props.searchQuery}
          onChange={(event) => props.onSearchChange(event.target.value)}
        />
      </label>
      {props.tagFilterOptions && props.tagFilterValue !== undefined && props.onTagFilterChange && (
        <OptionPicker
          value={props.tagFilterValue}
          options={props.tagFilterOptions}
          ariaLabel={props.tagFilterLabel ?? "Tag filter"}
          onChange={props.onTagFilterChange}
        />
      )}
      {props.onToggleShowFavorites && (
        <button
          type="button"
          className={props.showFavorites ? "market-icon-button market-icon-button-on" : "market-icon-button"}
          title={props.showFavorites ? "Show all plugins" : "Show favorites only"}
          aria-pressed={!!props.showFavorites}
          onClick={props.onToggleShowFavorites}
        >
          <Star size={15} aria-hidden="true" />
        </button>
      )}
      {props.onRefresh ? (
        <button type="button" className="market-icon-button" title="Refresh catalog" aria-label="Refresh catalog" onClick={props.onRefresh}>
          <RefreshCw size={15} aria-hidden="true" />
        </button>
      ) : (
        props.onToggleHideInstalled && (
          <button
            type="button"
            className="market-icon-button"
            title={props.hideInstalled ? "显示已安装" : "隐藏已安装"}
            onClick={props.onToggleHideInstalled}
          >
            {props.hideInstalled ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
          </button>
        )
      )}
    </div>
  );
}
