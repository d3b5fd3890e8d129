// The web fonts the page serves under "/fonts/", each taken from its npm
// package at build time. Inter is one variable file under five weight keys.

export interface FontAsset {
  key: string; // file name below /fonts/
  source: string; // path below node_modules
  family: string;
  weight: number;
  latinOnly: boolean;
}

const outfit = [400, 600, 700, 800, 900].map((weight) => ({
  key: `Outfit-${weight}.woff2`,
  source: `@fontsource/outfit/files/outfit-latin-${weight}-normal.woff2`,
  family: "Outfit",
  weight,
  latinOnly: true,
}));

const chinese = [400, 600].map((weight) => ({
  key: `JiangChengYuanTi-${weight}.woff2`,
  // A freely licensed Simplified Chinese face stands in under these keys.
  source: `@fontsource/noto-sans-sc/files/noto-sans-sc-chinese-simplified-${weight}-normal.woff2`,
  family: "JiangChengYuanTi",
  weight,
  latinOnly: false,
}));

const nunito = [400, 600, 700].map((weight) => ({
  key: `Nunito-${weight}.woff2`,
  source: `@fontsource/nunito/files/nunito-latin-${weight}-normal.woff2`,
  family: "Nunito",
  weight,
  latinOnly: true,
}));

const inter = [300, 400, 500, 600, 700].map((weight) => ({
  key: `Inter-${weight}.woff2`,
  source: "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2",
  family: "Inter",
  weight,
  latinOnly: true,
}));

const bowlby = [
  {
    key: "BowlbyOneSC-400.woff2",
    source: "@fontsource/bowlby-one-sc/files/bowlby-one-sc-latin-400-normal.woff2",
    family: "Bowlby One SC",
    weight: 400,
    latinOnly: true,
  },
];

export const FONT_ASSETS: FontAsset[] = [...outfit, ...chinese, ...nunito, ...inter, ...bowlby];
