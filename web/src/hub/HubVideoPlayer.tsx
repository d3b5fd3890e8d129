// Video stories play as short muted clips from the local video loopback, in a
// plain video element with our own controls.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type SyntheticEvent } from "react";
import { Pause, Play, RotateCcw } from "lucide-react";

import { t } from "../lib";
import { invoke } from "../platform";
import { normalizeVideoFraming, type Story } from "./storyModel";

export type PlayState = "loading" | "playing" | "waiting" | "paused" | "ended" | "blocked" | "error";

export function clipLength(durationSec: number | null | undefined): number {
  return typeof durationSec === "number" && Number.isFinite(durationSec) ? Math.max(5, durationSec) : 30;
}

export function loopPoint(clip: number, mediaDuration: number | null | undefined): number {
  const d = typeof mediaDuration === "number" && Number.isFinite(mediaDuration) && mediaDuration > 0 ? mediaDuration : clip;
  return Math.max(0.25, Math.min(clip, d) - 1.2);
}

const SWALLOWED_KEYS = new Set([
  " ",
  "Spacebar",
  "k",
  "K",
  "j",
  "J",
  "l",
  "L",
  "m",
  "M",
  "f",
  "F",
  "ArrowLeft",
  "ArrowRight",
  "ArrowUp",
  "ArrowDown",
]);

const swallow = (event: SyntheticEvent) => {
  event.preventDefault();
  event.stopPropagation();
};

export interface HubVideoPlayerProps {
  story: Story;
  compact?: boolean;
  detail?: boolean;
  active?: boolean;
  autoLoop?: boolean;
}

export function HubVideoPlayer({ story, compact = false, detail = false, active = true, autoLoop = true }: HubVideoPlayerProps) {
  const [soundOn, setSoundOn] = useState(false);
  const [mediaUrl, setMediaUrl] = useState<string | null>(null);
  const [playState, setPlayState] = useState<PlayState>(active ? "loading" : "paused");
  const [shown, setShown] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const loopHandled = useRef(false);
  const userPaused = useRef(false);
  const soundRef = useRef(soundOn);
  soundRef.current = soundOn;
  const generation = useRef(0);
  const clip = clipLength(story.videoDurationSec);

  useEffect(() => {
    const run = ++generation.current;
    setMediaUrl(null);
    setPlayState(active ? "loading" : "paused");
    setShown(false);
    userPaused.current = false;
    loopHandled.current = false;
    if (!active || !story.videoUrl) return;
    invoke("prepare_bilibili_video", { videoUrl: story.videoUrl }).then(
      (url) => {
        if (generation.current === run && typeof url === "string") setMediaUrl(url);
      },
      (error: unknown) => {
        if (generation.current !== run) return;
        console.error("[hub-video] failed to prepare native playback", error);
        setPlayState("error");
      },
    );
    return () => {
      // A result arriving after this run ended belongs to no one. The counter
      // is read as it is at clean-up on purpose: it is no element.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      if (generation.current === run) generation.current++;
    };
  }, [active, attempt, story.videoUrl]);

  const start = useCallback(() => {
    const video = videoRef.current;
    if (!video) {
      setAttempt((n) => n + 1);
      return;
    }
    video.muted = !soundRef.current;
    Promise.resolve(video.play()).catch((error: unknown) => {
      console.warn("[hub-video] autoplay rejected", error);
      setPlayState("blocked");
    });
  }, []);

  const onTimeUpdate = () => {
    const video = videoRef.current;
    if (!video || video.paused || loopHandled.current) return;
    if (video.currentTime < loopPoint(clip, video.duration)) return;
    loopHandled.current = true;
    if (autoLoop) {
      video.currentTime = 0;
      Promise.resolve(video.play()).catch(() => setPlayState("blocked"));
    } else {
      video.pause();
    }
  };

  const onMediaError = () => {
    console.error("[hub-video] native media failed", videoRef.current?.error ?? null);
    setMediaUrl(null);
    setShown(false);
    setPlayState("error");
  };

  const control = (action: () => void) => ({
    tabIndex: -1,
    onMouseDown: (event: SyntheticEvent) => event.preventDefault(),
    onClick: (event: SyntheticEvent<HTMLButtonElement>) => {
      swallow(event);
      event.currentTarget.blur();
      action();
    },
  });

  const playing = playState === "playing" || playState === "waiting";
  const togglePlay = () => {
    loopHandled.current = false;
    userPaused.current = playing;
    if (playing) videoRef.current?.pause();
    else start();
  };
  const toggleSound = () => {
    const next = !soundRef.current;
    soundRef.current = next;
    setSoundOn(next);
    if (videoRef.current) videoRef.current.muted = !next;
  };
  const replay = () => {
    loopHandled.current = false;
    userPaused.current = false;
    const video = videoRef.current;
    if (video) {
      video.currentTime = 0;
      start();
    } else {
      setAttempt((n) => n + 1);
    }
  };

  const onKeyDownCapture = (event: KeyboardEvent) => {
    if (SWALLOWED_KEYS.has(event.key)) swallow(event);
  };

  const framing = normalizeVideoFraming(story.videoAspect) ?? { preset: "16:9", zoom: 1, x: 50, y: 50 };
  const frameClass = [
    "hub-video",
    `visual-${story.visual}`,
    compact ? "is-compact" : "",
    detail ? "is-detail" : "",
    shown ? "is-shown" : "",
  ]
    .filter(Boolean)
    .join(" ");
  const background = story.posterMode !== "black" && story.imageSrc ? `url("${story.imageSrc.replace(/["\\]/g, "")}")` : undefined;

  return (
    <div className={frameClass} data-play-state={playState} style={{ backgroundImage: background }} onKeyDownCapture={onKeyDownCapture}>
      {active && mediaUrl ? (
        <>
          <video
            ref={videoRef}
            className="hub-video-element"
            src={mediaUrl}
            autoPlay
            muted={!soundOn}
            playsInline
            preload="auto"
            tabIndex={-1}
            disablePictureInPicture
            controlsList="nodownload noplaybackrate nofullscreen noremoteplayback"
            draggable={false}
            style={{ objectPosition: `${framing.x}% ${framing.y}%`, transform: `scale(${framing.zoom})` }}
            onLoadedMetadata={() => {
              const video = videoRef.current;
              if (!video) return;
              video.muted = !soundRef.current;
              if (!userPaused.current) start();
            }}
            onCanPlay={() => {
              if (videoRef.current?.paused && !userPaused.current) start();
            }}
            onPlaying={() => {
              setPlayState("playing");
              setShown(true);
              loopHandled.current = false;
            }}
            onPause={() => setPlayState(videoRef.current?.ended ? "ended" : "paused")}
            onWaiting={() => setPlayState("waiting")}
            onStalled={() => setPlayState("waiting")}
            onSeeked={() => {
              loopHandled.current = false;
              if (!videoRef.current?.paused) setPlayState("playing");
            }}
            onEnded={() => setPlayState("ended")}
            onError={onMediaError}
            onTimeUpdate={onTimeUpdate}
          />
          <div className="hub-video-shroud" onPointerDown={swallow} onMouseDown={swallow} onClick={swallow} onDoubleClick={swallow} />
        </>
      ) : null}
      <div className="hub-video-controls">
        <button type="button" className="hub-video-button" aria-label={playing ? "暂停" : "播放"} {...control(togglePlay)}>
          {playing ? <Pause size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
        </button>
        <button type="button" className="hub-video-button" aria-label={soundOn ? "静音" : "打开声音"} {...control(toggleSound)}>
          <span aria-hidden="true">{soundOn ? "🔊" : "🔇"}</span>
        </button>
        <button type="button" className="hub-video-button" aria-label={t("hub.replay")} {...control(replay)}>
          <RotateCcw size={14} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
