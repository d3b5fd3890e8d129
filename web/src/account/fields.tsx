// The small pieces the account forms are made of.

import { useEffect, useId, useRef, type ReactNode } from "react";

import { designToken, fillPlaceholder, t } from "../lib";
import { codeInput } from "./rules";

export function Field({
  label,
  hint,
  children,
  action,
}: {
  label: string;
  hint?: string | null;
  children: (id: string) => ReactNode;
  action?: ReactNode;
}) {
  const id = useId();
  return (
    <div className="auth-field">
      <label className="auth-label" htmlFor={id}>
        {label}
      </label>
      <div className="auth-input-row">
        {children(id)}
        {action}
      </div>
      {hint ? <p className="auth-hint">{hint}</p> : null}
    </div>
  );
}

export function CodeField({
  label,
  placeholder,
  value,
  onChange,
  hint,
  send,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  hint?: string | null;
  send?: { onSend: () => void; countdown: number; busy: boolean };
}) {
  const action = send ? (
    <button type="button" className="ivra-button auth-send" disabled={send.busy || send.countdown > 0} onClick={send.onSend}>
      {send.countdown > 0 ? fillPlaceholder(t("auth.resendIn"), "s", send.countdown) : t("auth.sendCode")}
    </button>
  ) : null;
  return (
    <Field label={label} hint={hint} action={action}>
      {(id) => (
        <input
          id={id}
          className="auth-input auth-code-input"
          value={value}
          onChange={(event) => onChange(codeInput(event.target.value))}
          placeholder={placeholder}
          inputMode="numeric"
          autoComplete="one-time-code"
          pattern="\d{6}"
          maxLength={6}
          required
        />
      )}
    </Field>
  );
}

// Counts a field of seconds down to zero, once a second, while it is above it.
export function useCountdown(seconds: number, tick: () => void): void {
  const running = seconds > 0;
  const tickRef = useRef(tick);
  tickRef.current = tick;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => tickRef.current(), 1000);
    return () => clearInterval(timer);
  }, [running]);
}

// The QR encoder is code of its own, loaded when a code is first drawn (or
// before, once the main window's start is over).
let qrEncoder: Promise<typeof import("qrcode")> | null = null;
const loadQrEncoder = () =>
  (qrEncoder ??= import("qrcode").catch((error: unknown) => {
    qrEncoder = null;
    throw error;
  }));

export function preloadQrEncoder(): Promise<void> {
  return loadQrEncoder().then(() => undefined);
}

// The authenticator's QR code, drawn here from the otpauth address so that
// the secret never leaves the application. A failure to draw leaves the
// manual key beside it.
export function QrCanvas({ uri }: { uri: string }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !uri) return;
    let live = true;
    void loadQrEncoder()
      .then((encoder) => {
        if (!live) return;
        // The package is CommonJS: its functions may come as the default.
        const QRCode = (encoder as typeof encoder & { default?: typeof encoder }).default ?? encoder;
        return QRCode.toCanvas(canvas, uri, {
          width: 200,
          margin: 1,
          color: { dark: designToken("--ivra-ink"), light: designToken("--ivra-paper") },
        });
      })
      .catch(() => {
        // Drawing is optional.
      });
    return () => {
      live = false;
    };
  }, [uri]);
  return <canvas ref={canvasRef} className="auth-qr" width={200} height={200} aria-hidden="true" />;
}
