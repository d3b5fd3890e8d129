// Build settings handed to the page by the bundler.
declare const __IVRA_MAKER_SERVICE_ORIGIN__: string;
declare const __IVRA_TEST_HOOKS__: boolean;
declare const __IVRA_MAKER_WEBSITE__: string;
declare const __IVRA_VIDEO_PLAYER_ORIGIN__: string;
declare const __IVRA_PLATFORM__: string;
