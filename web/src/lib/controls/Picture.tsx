import { ImageOff } from "lucide-react";
import { useState, type ImgHTMLAttributes } from "react";

import { t } from "../i18n";

type PictureProps = Omit<ImgHTMLAttributes<HTMLImageElement>, "onError" | "src"> & { src: string };

/**
 * A picture that, when it cannot be loaded, gives way to a small drawn box
 * with the broken-picture mark instead of an empty frame of the picture's size.
 */
export function Picture({ src, alt, className, style, ...rest }: PictureProps) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  if (failedSrc === src) {
    const label = alt || t("common.pictureFailed");
    return (
      <span className={["ivra-broken-picture", className].filter(Boolean).join(" ")} role="img" aria-label={label} title={label}>
        <ImageOff size={18} aria-hidden="true" />
      </span>
    );
  }
  return <img src={src} alt={alt} className={className} style={style} {...rest} onError={() => setFailedSrc(src)} />;
}
