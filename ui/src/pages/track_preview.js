// One audio player per shown track, each through a Web Audio gain node, following the editor's video.
import { useEffect, useRef, useState } from 'react';
import { asset_url } from '../bridge.js';
import { preview_gain } from './editor_model.js';

const DRIFT = 0.12;

function plainPlayer(file) {
  const audio = new Audio();
  audio.preload = 'auto';
  audio.src = asset_url(file);
  return { audio, gain: null };
}

function stop(player) {
  player.audio.pause();
  player.audio.removeAttribute('src');
  player.audio.load();
}

export function use_track_preview(video, files, gains, muted) {
  const [ready, setReady] = useState(false);
  const context = useRef(null);
  const players = useRef([]);
  const key = files.join('|');

  // The audio context lives as long as the editor.
  useEffect(
    () => () => {
      context.current?.close().catch(() => {});
      context.current = null;
    },
    [],
  );

  // Players, made afresh whenever the list of files changes.
  useEffect(() => {
    setReady(false);
    if (files.length === 0) return undefined;
    let alive = true;
    const counted = new Set();
    const made = files.map((file, k) => {
      const audio = new Audio();
      audio.preload = 'auto';
      audio.crossOrigin = 'anonymous';
      audio.src = asset_url(file);
      let gain = null;
      try {
        context.current ??= new AudioContext();
        gain = context.current.createGain();
        context.current.createMediaElementSource(audio).connect(gain).connect(context.current.destination);
      } catch {
        gain = null;
      }
      const player = { audio, gain };
      watch(player, k, file);
      return player;
    });
    function watch(player, k, file) {
      player.audio.addEventListener(
        'canplay',
        () => {
          if (!alive || counted.has(k)) return;
          counted.add(k);
          if (counted.size === files.length) setReady(true);
        },
        { once: true },
      );
      if (player.gain) {
        // A refused cross-origin load: a plain player in its place, without boost above 1.
        player.audio.addEventListener(
          'error',
          () => {
            if (!alive) return;
            stop(player);
            const plain = plainPlayer(file);
            players.current[k] = plain;
            watch(plain, k, file);
          },
          { once: true },
        );
      }
    }
    players.current = made;
    return () => {
      alive = false;
      for (const p of players.current) stop(p);
      players.current = [];
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // Gains.
  useEffect(() => {
    players.current.forEach((p, k) => {
      const g = preview_gain(gains, k, muted);
      if (p.gain) {
        p.gain.gain.value = g;
        p.audio.volume = 1;
      } else {
        p.audio.volume = Math.min(1, g);
      }
    });
  }, [gains, muted, ready]);

  // Following the video while the previews are ready.
  useEffect(() => {
    if (!ready || !video) return undefined;
    const all = () => players.current;
    const start = () => {
      context.current?.resume().catch(() => {});
      for (const p of all()) {
        p.audio.currentTime = video.currentTime;
        p.audio.play().catch(() => {});
      }
    };
    const pause = () => all().forEach((p) => p.audio.pause());
    const seeked = () => all().forEach((p) => (p.audio.currentTime = video.currentTime));
    const drift = () =>
      all().forEach((p) => {
        if (Math.abs(p.audio.currentTime - video.currentTime) > DRIFT) p.audio.currentTime = video.currentTime;
      });
    video.muted = true;
    video.addEventListener('play', start);
    video.addEventListener('pause', pause);
    video.addEventListener('seeked', seeked);
    video.addEventListener('timeupdate', drift);
    if (!video.paused) start();
    return () => {
      video.removeEventListener('play', start);
      video.removeEventListener('pause', pause);
      video.removeEventListener('seeked', seeked);
      video.removeEventListener('timeupdate', drift);
      pause();
    };
  }, [ready, video]);

  return ready;
}
